/*
 * Checks that integer options are read as floating-point text and then cut to 64 bits, with
 * fractions dropped and large values held at the type's limits. Failures are compared by their
 * full message, which quotes the input.
 */
#include "cli/parse_integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>


namespace kestrine::cli {
namespace {

// 9223372036854775807 has no exact double and rounds up to 2^63, so it reaches `max` by clamping.
// Underflow such as 1e-400 gives 0 without an error. In the last row the exponent cancels the 400
// zeros, so range is judged on the final value, not on the digits.
TEST(ParseIntegerTest, ReadsAFloatAndTruncatesTowardZero) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string, std::int64_t> cases[] = {
      {"100", 100},
      {"1e2", 100},
      {"100.9", 100},
      {"-100.9", -100},
      {"+5", 5},
      {"5.", 5},
      {".5", 0},
      {"-0.5", 0},
      {"1E+3", 1000},
      {"0012", 12},
      {"1e-400", 0},
      {"9007199254740993", 9007199254740992},  // the double's rounding shows
      {"9223372036854775807", max},
      {"9223372036854775808", max},
      {"-9223372036854775808", min},
      {"1e19", max},
      {"-1e300", min},
      {"1" + std::string(400, '0') + "e-400", 1},
  };
  for (const auto& [text, want] : cases) {
    Result<std::int64_t> got = ParseInteger(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ParseIntegerTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {"", "strconv.ParseFloat: parsing \"\": invalid syntax"},
      {"1e400", "strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"-1e400", "strconv.ParseFloat: parsing \"-1e400\": value out of range"},
      {"1" + std::string(400, '0'), "strconv.ParseFloat: parsing \"1" + std::string(400, '0') + "\": value out of range"},
      {"a\"\n", "strconv.ParseFloat: parsing \"a\\\"\\n\": invalid syntax"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseInteger(text).error().Message(), want) << text;
  // The C library's `strtod` would take several of these, such as a leading blank, hexadecimal,
  // "inf" and "nan", so it can't stand in for the parser's own syntax check.
  for (const char* text : {".", "-", "+", "e5", "1e", "1e+", "1.2.3", "--1", " 1", "1 ", "0x10", "inf", "nan",
                           "Infinity", "1_000", "1,5", "12a"}) {
    Result<std::int64_t> got = ParseInteger(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_TRUE(got.error().Message().ends_with(": invalid syntax")) << text;
  }
}

}  // namespace
}  // namespace kestrine::cli
