/*
 * Compares, folds and trims text byte by byte without consulting the locale; the case helpers all
 * rest on the single-character LowerAscii, so bytes outside A to Z pass through unchanged.
 */
#include "util/ascii.hpp"

namespace kestrine::util {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string LowerFirst(std::string text) {
  // The check guards text[0]; an empty string comes back empty.
  if (!text.empty()) text[0] = LowerAscii(text[0]);
  return text;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace kestrine::util
