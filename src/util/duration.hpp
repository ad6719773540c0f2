#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "util/error.hpp"

namespace kestrine::util {

// A signed 64-bit count of nanoseconds.
struct Duration {
  std::int64_t ns = 0;

  static constexpr Duration Nanoseconds(std::int64_t n) { return {n}; }
  static constexpr Duration Seconds(std::int64_t s) { return {s * 1'000'000'000}; }
  static constexpr Duration Hours(std::int64_t h) { return {h * 3'600'000'000'000}; }
  friend constexpr bool operator==(Duration, Duration) = default;
  friend constexpr auto operator<=>(Duration, Duration) = default;
};

// Human text such as "1s", "500ms", "1m30s", "168h0m0s", "0s", "-1.5s".
std::string FormatDuration(Duration d);

// Parses "168h", "1.5h", "-1s", "250ms", "0". Errors are the fixed texts
// "time: invalid duration \"x\"", "time: missing unit in duration \"x\"" and
// "time: unknown unit \"u\" in duration \"x\"".
Result<Duration> ParseDuration(std::string_view text);

}  // namespace kestrine::util

template <>
struct fmt::formatter<kestrine::util::Duration> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const kestrine::util::Duration& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", kestrine::util::FormatDuration(e));
  }
};
