#pragma once

// The process-wide logger. Every message of the service goes through these
// calls; a message below the current level costs one atomic read.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::logging {

// Most severe first; an entry is written when its level <= the current level.
enum class Level : int { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

namespace detail {
extern std::atomic<int> currentLevel;
}  // namespace detail

inline bool Enabled(Level level) {
  return static_cast<int>(level) <= detail::currentLevel.load(std::memory_order_relaxed);
}
void SetLevel(Level level);
Level GetLevel();

// A field value the log-file line can show is a text, a boolean, a plain
// signed integer or a time; anything else keeps only its text form, which
// the start-up formatter shows and the log-file line leaves out.
struct OtherValue {
  std::string text;
};
using FieldValue =
    std::variant<std::string, bool, std::int64_t, std::chrono::system_clock::time_point, OtherValue>;

struct Field {
  std::string name;
  FieldValue value;

  template <class T>
  Field(std::string n, T&& v) : name(std::move(n)), value(ToFieldValue(std::forward<T>(v))) {}

 private:
  template <class T>
  static FieldValue ToFieldValue(T&& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return FieldValue(v);
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
      return FieldValue(std::string(std::string_view(v)));
    } else if constexpr (std::is_same_v<U, std::int64_t> || std::is_same_v<U, long long> ||
                         std::is_same_v<U, long> || std::is_same_v<U, int>) {
      return FieldValue(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_same_v<U, std::chrono::system_clock::time_point>) {
      return FieldValue(v);
    } else if constexpr (std::is_same_v<U, Error>) {
      return FieldValue(OtherValue{v.Message()});
    } else {
      return FieldValue(OtherValue{fmt::format("{}", v)});
    }
  }
};
using Fields = std::vector<Field>;

// A level with the position of the logging statement. Converting from Level
// at a call site records that call site.
struct At {
  Level level;
  std::source_location where;
  At(Level l, std::source_location w = std::source_location::current())  // NOLINT: implicit
      : level(l), where(w) {}
};

// A format string with the position of the logging statement.
template <class... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location where;
  template <class S>
  consteval FormatAt(const S& s,  // NOLINT: implicit
                     std::source_location w = std::source_location::current())
      : format(s), where(w) {}
};

// Renders and writes one entry whose level has already passed the test.
void Emit(Level level, const std::source_location& where, std::string message, Fields fields = {});

namespace detail {
template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendText(std::string& out, const T& v) {
  if constexpr (kIsText<T>) {
    out += std::string_view(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

// Joins values, with a blank between two neighbours only when neither is text.
template <class... Vs>
std::string JoinValues(const Vs&... vs) {
  std::string out;
  bool prevText = true;
  bool first = true;
  auto one = [&](const auto& v) {
    constexpr bool text = kIsText<std::remove_cvref_t<decltype(v)>>;
    if (!first && !prevText && !text) out += ' ';
    AppendText(out, v);
    prevText = text;
    first = false;
  };
  (one(vs), ...);
  return out;
}
}  // namespace detail

// Logs values at a level: Log(Level::Error, "Failed to unpack config: ", err).
template <class... Vs>
void Log(At at, const Vs&... values) {
  if (!Enabled(at.level)) return;
  Emit(at.level, at.where, detail::JoinValues(values...));
}

// Logs values with named fields attached.
template <class... Vs>
void LogWithFields(At at, Fields fields, const Vs&... values) {
  if (!Enabled(at.level)) return;
  Emit(at.level, at.where, detail::JoinValues(values...), std::move(fields));
}

// Logs a formatted message at a level.
template <class... Args>
void Logf(At at, fmt::format_string<Args...> format, Args&&... args) {
  if (!Enabled(at.level)) return;
  Emit(at.level, at.where, fmt::format(format, std::forward<Args>(args)...));
}

#define KESTRINE_LOGGING_LEVEL_FN(Name, Lvl)                                              \
  template <class... Args>                                                                \
  void Name(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {                  \
    if (!Enabled(Lvl)) return;                                                            \
    Emit(Lvl, f.where, fmt::format(f.format, std::forward<Args>(args)...));               \
  }
KESTRINE_LOGGING_LEVEL_FN(Errorf, Level::Error)
KESTRINE_LOGGING_LEVEL_FN(Warnf, Level::Warning)
KESTRINE_LOGGING_LEVEL_FN(Infof, Level::Info)
KESTRINE_LOGGING_LEVEL_FN(Debugf, Level::Debug)
KESTRINE_LOGGING_LEVEL_FN(Tracef, Level::Trace)
// Prints a formatted message at info level.
KESTRINE_LOGGING_LEVEL_FN(Printf, Level::Info)
#undef KESTRINE_LOGGING_LEVEL_FN

}  // namespace kestrine::logging
