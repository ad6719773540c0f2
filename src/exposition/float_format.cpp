#include "exposition/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrine::exposition {

namespace {
std::size_t copyText(const char* text, char* buf) {
  const std::size_t n = std::strlen(text);
  std::memcpy(buf, text, n);
  return n;
}
}  // namespace

std::size_t FormatFloat(double v, char* buf) {
  if (std::isnan(v)) return copyText("NaN", buf);
  if (std::isinf(v)) return copyText(v > 0 ? "+Inf" : "-Inf", buf);
  // Negative zero reads as zero to every scraper; "-0" would only surprise.
  if (v == 0) return copyText("0", buf);
  // General format without a precision is the shortest round-trip form with
  // exactly the exponent thresholds the format wants.
  const auto res = std::to_chars(buf, buf + kFloatChars, v, std::chars_format::general);
  return static_cast<std::size_t>(res.ptr - buf);
}

void AppendFloat(std::string& out, double v) {
  char buf[kFloatChars];
  out.append(buf, FormatFloat(v, buf));
}

}  // namespace kestrine::exposition
