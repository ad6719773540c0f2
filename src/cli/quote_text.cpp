/*
 * Walks UTF-8 text one character at a time, to measure it or to quote it. Everything rests on
 * decode(), which gives a code point and a length in bytes. An invalid sequence gives -1 and a
 * length of one, so the loops always advance and try again at the next byte.
 */
#include "cli/quote_text.hpp"

namespace kestrine::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes the character at the start of `text`; -1 for an invalid sequence
// (overlong forms, surrogates and values past U+10FFFF included).
int decode(std::string_view text, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty; both loops below test for that.
  unsigned char b0 = byte(0);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  int cp = 0;
  int min = 0;
  // C0 and C1 could only begin overlong forms, and F5 upward only values past U+10FFFF, so the
  // lead ranges leave them out.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (text.size() < need + 1) return -1;
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // `min` catches overlong forms the lead byte cannot reveal: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = need + 1;
  return cp;
}

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

void appendU4(std::string& out, int cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
}

}  // namespace

std::size_t CharLength(std::string_view text) {
  std::size_t length = 1;
  decode(text, length);
  return length;
}

std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(CharLength(text));
    ++count;
  }
  return count;
}

std::string QuoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    std::size_t length = 1;
    int cp = decode(text, length);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0 || cp < 0x20 || cp == 0x7F) {
          // For an invalid sequence `length` is 1, so just this byte is escaped and the bytes
          // after it are decoded afresh.
          appendHexByte(out, static_cast<unsigned char>(text[0]));
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          appendU4(out, cp);
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace kestrine::cli
