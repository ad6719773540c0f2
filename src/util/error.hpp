#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/core.h>

namespace kestrine {

// An error is a value with a message and an optional cause. The empty value
// means success. Copies share identity, so a fixed error created once can be
// recognised with Is() wherever it travels.
class Error {
 public:
  Error() = default;

  static Error New(std::string message) { return Error(std::move(message), Error()); }
  // The message already holds whatever text of the cause it wants to show.
  static Error Wrap(std::string message, Error cause) {
    return Error(std::move(message), std::move(cause));
  }

  explicit operator bool() const { return data_ != nullptr; }
  const std::string& Message() const {
    static const std::string empty;
    return data_ ? data_->message : empty;
  }
  Error Cause() const { return data_ ? Error(data_->cause) : Error(); }

  // True when this error or one of its causes is `target` (same identity).
  bool Is(const Error& target) const {
    for (const Data* d = data_.get(); d != nullptr; d = d->cause.get()) {
      if (d == target.data_.get()) return true;
    }
    return false;
  }

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> cause;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  Error(std::string message, Error cause)
      : data_(std::make_shared<const Data>(Data{std::move(message), std::move(cause.data_)})) {}

  std::shared_ptr<const Data> data_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kestrine

template <>
struct fmt::formatter<kestrine::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const kestrine::Error& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", e.Message());
  }
};
