#include "util/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::util {
namespace {

TEST(HexTest, WritesAndReadsDigits) {
  std::string out;
  AppendHexByte(out, 0x00);
  AppendHexByte(out, 0xAF);
  AppendHexByte(out, 0xAF, /*upper=*/true);
  EXPECT_EQ(out, "00afAF");
  EXPECT_EQ(HexDigit(0xB), 'b');
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexValue(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
  for (char c : std::string("gG/:@`\x80 ")) EXPECT_EQ(HexValue(c), -1) << int(c);
}

}  // namespace
}  // namespace kestrine::util
