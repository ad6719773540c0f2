/*
 * Reads header weights in two ways: the strict parser reports malformed text as nothing, the loose
 * one turns it into 0.
 */
#include "util/header_list.hpp"

#include <charconv>
#include <cmath>

namespace kestrine::util {

std::optional<double> ParseQValue(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  double q = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty()) return q;
  if (text[0] != '.') return std::nullopt;
  text.remove_prefix(1);
  double scale = 0.1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit weighs a tenth of the one before: "0.25" adds 2 * 0.1 and then 5 * 0.01.
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q;
}

double ParseLooseQValue(std::string_view text) {
  text = TrimBlanks(text);
  double q = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), q);
  // NaN would break the ordering of ranges.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || std::isnan(q)) return 0;
  return q;
}

}  // namespace kestrine::util
