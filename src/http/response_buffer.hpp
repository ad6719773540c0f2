#pragma once

// The ResponseWriter the server hands to handlers: it keeps the whole reply
// in memory until the handler returns.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"
#include "util/error.hpp"

namespace kestrine::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "content-type" -> "Content-Type"; names with characters outside a token
// stay as they are.
std::string CanonicalHeaderKey(std::string_view name);

class ResponseBuffer final : public ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string_view value) override;
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;
  void OnSent(std::function<void(const kestrine::Error&)> done) override;

  // The status to send: the first one written, else 200.
  int Status() const { return status_ == 0 ? 200 : status_; }
  const HeaderList& Headers() const { return headers_; }
  // The value of a header, matched without regard to case; null when unset.
  const std::string* Header(std::string_view name) const;
  std::string& Body() { return body_; }

  // Runs the OnSent callbacks once; `error` is empty when the reply went out.
  void Sent(const kestrine::Error& error);

 private:
  int status_ = 0;
  HeaderList headers_;
  std::string body_;
  std::vector<std::function<void(const kestrine::Error&)>> onSent_;
};

}  // namespace kestrine::http
