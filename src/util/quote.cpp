#include "util/quote.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "util/hex.hpp"

namespace kestrine::util {

namespace {

// Inclusive ranges of non-printable code points above U+009F: space
// separators, line and paragraph separators, format characters, private use
// and non-characters. Sorted.
constexpr std::array<std::pair<int, int>, 27> kNonPrintable{{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
}};

void appendHex(std::string& out, char kind, std::uint32_t v, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigit(v >> shift);
}

}  // namespace

int DecodeChar(std::string_view text, std::size_t& width) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  width = 1;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return c0;
  int need;
  int cp;
  int min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, cp = c0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (text.size() < static_cast<std::size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    unsigned char c = b(static_cast<std::size_t>(i));
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  width = static_cast<std::size_t>(need) + 1;
  return cp;
}

bool IsPrintable(int cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp < 0xA0) return true;
  auto it = std::upper_bound(kNonPrintable.begin(), kNonPrintable.end(), cp,
                             [](int v, const std::pair<int, int>& r) { return v < r.first; });
  return it == kNonPrintable.begin() || cp > std::prev(it)->second;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t width;
    int cp = DecodeChar(text.substr(i), width);
    if (cp < 0) {
      appendHex(out, 'x', static_cast<unsigned char>(text[i]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (IsPrintable(cp)) {
      out.append(text.data() + i, width);
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x80) {
            appendHex(out, 'x', static_cast<std::uint32_t>(cp), 2);
          } else if (cp < 0x10000) {
            appendHex(out, 'u', static_cast<std::uint32_t>(cp), 4);
          } else {
            appendHex(out, 'U', static_cast<std::uint32_t>(cp), 8);
          }
      }
    }
    i += width;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0, width; i < text.size(); i += width) {
    if (DecodeChar(text.substr(i), width) < 0) return false;
  }
  return true;
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0, width; i < text.size(); i += width) {
    DecodeChar(text.substr(i), width);
    ++n;
  }
  return n;
}

}  // namespace kestrine::util
