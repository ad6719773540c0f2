/*
 * Pins the sizes ParseByteSize reads and the exact messages it refuses with, including numbers too
 * large or too small for a double.
 */
#include "util/byte_size.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

TEST(ParseByteSize, ReadsNumberAndUnit) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  // An "i" in the unit selects powers of 1024, otherwise powers of 1000 apply: "1.5KiB" is 1.5 *
  // 1024 = 1536, "0.5k" is 500. 15EiB is 15 * 2^60 and still fits into 64 bits.
  const Case cases[] = {
      {"10MB", 10'000'000},
      {"10mb", 10'000'000},
      {"10 MB", 10'000'000},
      {"10M", 10'000'000},
      {"10MB \t", 10'000'000},
      {"10MiB", 10'485'760},
      {"1.5KiB", 1'536},
      {"1,000kb", 1'000'000},
      {"1,5MB", 15'000'000},  // the comma is dropped, not a decimal mark
      {"0.5k", 500},
      {"42", 42},
      {"42b", 42},
      {"1.9", 1},  // truncated to whole bytes
      {".5kb", 500},
      {"5.", 5},
      {"2GiB", 2'147'483'648},
      {"1tb", 1'000'000'000'000},
      {"1Ti", 1'099'511'627'776},
      {"1pb", 1'000'000'000'000'000},
      {"1EB", 1'000'000'000'000'000'000},
      {"15EiB", 17'293'822'569'102'704'640ULL},
      {"0.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::uint64_t> got = ParseByteSize(c.text);
    // Stops at a refusal and shows its message, as there is no value to compare then.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.bytes);
  }
}

TEST(ParseByteSize, RejectsWithExactTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A sign or a leading space leaves the number empty, hence the "" in those messages. The rest is
  // taken as the unit and reported in lower case, so "1e3" has the unit "e3", not an exponent.
  // 16EiB is exactly 2^64, one more than the result can hold.
  const Case cases[] = {
      {"", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"-1MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {" 10MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"1.2.3MB", R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
      {".", R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
      {",", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"10XB", "unhandled size name: xb"},
      {"10 K B", "unhandled size name: k b"},
      {"1e3", "unhandled size name: e3"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::uint64_t> got = ParseByteSize(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST(ParseByteSize, HugeDigitStringsAreOutOfRangeOrZero) {
  // A 1 with 400 zeros exceeds the largest double, about 1.8e308, so the number itself is refused.
  const std::string huge = "1" + std::string(400, '0');
  Result<std::uint64_t> big = ParseByteSize(huge + "b");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "strconv.ParseFloat: parsing \"" + huge + "\": value out of range");

  // This is 1e-401, below the smallest double above zero: it is read as 0 and accepted.
  Result<std::uint64_t> tiny = ParseByteSize("0." + std::string(400, '0') + "1kb");
  ASSERT_TRUE(tiny.ok()) << tiny.error().Message();
  EXPECT_EQ(*tiny, 0u);
}

}  // namespace
}  // namespace kestrine::util
