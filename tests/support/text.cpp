/*
 * Searches captured text and builds basic-auth credentials, with functions that share no state.
 */
#include "support/text.hpp"

namespace kestrine::support {

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t pos = 0;
  for (const auto& n : needles) {
    std::size_t at = text.find(n, pos);
    if (at == std::string::npos) return false;
    // Going on after the match keeps needles from overlapping: "ab" then "bc" is not in order in
    // "abc".
    pos = at + n.size();
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Stepping by one, not by the needle's length, is what counts overlaps: "aa" occurs twice in
  // "aaa".
  for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // After a final '\n' start equals the size, so "a\n" gives one line and empty text gives none.
  while (start < text.size()) {
    std::size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    out.push_back(text.substr(start, eol - start));
    start = eol + 1;
  }
  return out;
}

std::string BasicCredential(std::string_view userColonPassword) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(userColonPassword[k]); };
  for (; i + 2 < userColonPassword.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "foo" gives 25, 38, 61, 47, which is
    // "Zm9v".
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int s : {18, 12, 6, 0}) out += kChars[(n >> s) & 63];
  }
  if (const std::size_t rest = userColonPassword.size() - i; rest > 0) {
    // The missing bytes count as zero bits: "f" becomes "Zg==" and "fo" becomes "Zm8=".
    const unsigned n = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0U);
    out += kChars[(n >> 18) & 63];
    out += kChars[(n >> 12) & 63];
    out += rest == 2 ? kChars[(n >> 6) & 63] : '=';
    out += '=';
  }
  return "Basic " + out;
}

}  // namespace kestrine::support
