#include "exposition/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrine::exposition {

namespace {
std::size_t copyText(const char* text, char* buf) {
  const std::size_t n = std::strlen(text);
  std::memcpy(buf, text, n);
  return n;
}

// Below 2^53 every integer is exact and its neighbours are at most 1 away, so
// no decimal with fewer significant digits reads back to it: its shortest
// form is its own digits. Byte counts are such integers.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

std::size_t formatInteger(std::uint64_t n, bool negative, char* buf) {
  char digits[20];
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  // digits[] holds them last first.
  char* w = buf;
  if (negative) *w++ = '-';
  if (len <= 6) {  // below 1e+06: plain digits
    while (len > 0) *w++ = digits[--len];
    return static_cast<std::size_t>(w - buf);
  }
  const std::size_t exponent = len - 1;
  std::size_t last = 0;  // lowest digit that is not a trailing zero
  while (digits[last] == '0') ++last;
  *w++ = digits[--len];
  if (len > last) {
    *w++ = '.';
    while (len > last) *w++ = digits[--len];
  }
  *w++ = 'e';
  *w++ = '+';
  *w++ = static_cast<char>('0' + exponent / 10);
  *w++ = static_cast<char>('0' + exponent % 10);
  return static_cast<std::size_t>(w - buf);
}

}  // namespace

std::size_t FormatFloat(double v, char* buf) {
  if (std::isnan(v)) return copyText("NaN", buf);
  if (std::isinf(v)) return copyText(v > 0 ? "+Inf" : "-Inf", buf);
  // Negative zero reads as zero to every scraper; "-0" would only surprise.
  if (v == 0) return copyText("0", buf);
  const double magnitude = std::fabs(v);
  if (magnitude < kExactIntegers) {
    const auto n = static_cast<std::uint64_t>(magnitude);
    if (static_cast<double>(n) == magnitude) return formatInteger(n, v < 0, buf);
  }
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
