/*
 * Converts between bytes and hex digits through lookup strings, writing either case and reading
 * both.
 */
#include "util/hex.hpp"

namespace kestrine::util {

namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

}  // namespace

void AppendHexByte(std::string& out, unsigned char byte, bool upper) {
  const char* digits = upper ? kUpper : kLower;
  // High half first: 0x3f appends "3" and then "f".
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

char HexDigit(unsigned nibble) { return kLower[nibble & 0xF]; }

// Zero is a valid digit, so failure is -1 and must be tested before values are combined.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kestrine::util
