/*
 * Pins ParseDuration and FormatDuration to exact values and texts, up to both ends of the signed
 * 64-bit range of nanoseconds. Tables cover accepted texts, refused texts with their messages, and
 * formatted output. A last test feeds formatted values back to the parser, so the two must agree
 * on the notation.
 */
#include "util/duration.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

// In nanoseconds, the unit of Duration::ns.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;

TEST(ParseDuration, AcceptsValidTexts) {
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  // Terms add up and may have fractions: "1.5h" is 5400 s. Zero is the one number that needs no
  // unit. Both Unicode characters for micro, U+00B5 and U+03BC, are taken. The last row reaches
  // one nanosecond further from zero than the row before it, so its digits do not fit a positive
  // int64.
  const Case cases[] = {
      {"168h", 168 * kHour},
      {"7h30m", 7 * kHour + 30 * 60 * kSecond},
      {"1.5h", kHour * 3 / 2},
      {"90s", 90 * kSecond},
      {"250ms", 250'000'000},
      {"-1s", -kSecond},
      {"+2s", 2 * kSecond},
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"1ns", 1},
      {"1us", 1'000},
      {"1\u00b5s", 1'000},
      {"1\u03bcs", 1'000},
      {".5s", kSecond / 2},
      {"1.s", kSecond},
      {"1h1m1s1ms1us1ns", kHour + 61 * kSecond + 1'001'001},
      {"1.0000000001s", kSecond},  // below a nanosecond: truncated
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->ns, c.ns);
  }
}

TEST(ParseDuration, RejectsWithExactTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Text without a number is invalid, a number with nothing after it lacks a unit, and other
  // trailing text is an unknown unit, with its space or capital kept. 2562047h47m16.854775808s is
  // one nanosecond above the maximum, though the same digits are accepted with a minus sign.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {".", R"(time: invalid duration ".")"},
      {".s", R"(time: invalid duration ".s")"},
      {"h", R"(time: invalid duration "h")"},
      {" 1h", R"(time: invalid duration " 1h")"},
      {"10", R"(time: missing unit in duration "10")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"1 h", R"(time: unknown unit " h" in duration "1 h")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      // Quoting escapes what could break a log line.
      {"1\nh", R"(time: unknown unit "\x0ah" in duration "1\x0ah")"},
      {"5\"x", R"(time: unknown unit "\"x" in duration "5\"x")"},
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST(FormatDuration, WritesLargestUnitsFirst) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  // Below a second one unit with a fraction is used: 3600 ns is 3.6 microseconds. From a minute up
  // the lower units are written even when zero, as in "168h0m0s". The last row has no positive
  // counterpart in an int64, so negating it first would overflow.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {3'600, "3.6\u00b5s"},
      {1'500'000, "1.5ms"},
      {500'000'000, "500ms"},
      {kSecond, "1s"},
      {-kSecond, "-1s"},
      {kSecond * 3 / 2, "1.5s"},
      {90 * kSecond, "1m30s"},
      {168 * kHour, "168h0m0s"},
      {kHour + 1, "1h0m0.000000001s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(Duration{c.ns}), c.text);
  }
}

TEST(FormatDuration, RoundTripsThroughParse) {
  // The values exercise a fraction (1.234567ms), a lone nanosecond behind hours, a negative sum
  // and the minimum.
  for (std::int64_t ns : {std::int64_t{1}, std::int64_t{1'234'567}, 123 * kHour + 7,
                          -(45 * kSecond + 6), std::numeric_limits<std::int64_t>::min()}) {
    Result<Duration> back = ParseDuration(FormatDuration(Duration{ns}));
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->ns, ns);
  }
}

}  // namespace
}  // namespace kestrine::util
