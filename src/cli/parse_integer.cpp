/*
 * Converts option text to an int64 by checking its syntax, reading it as a double and truncating.
 * The separate syntax check keeps out forms that strtod accepts by itself, such as hexadecimal,
 * "inf", "nan" and leading spaces.
 */
#include "cli/parse_integer.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/ascii.hpp"
#include "util/quote.hpp"

namespace kestrine::cli {

namespace {


// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool wellFormed(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && util::IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && util::IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, while "", "+" and "." fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && util::IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

Error numberError(std::string_view text, const char* what) {
  return Error::New("strconv.ParseFloat: parsing " + util::Quote(text) + ": " + what);
}

// strtod follows the process locale's decimal point; numbers here always use ".".
locale_t cLocale() {
  // Created once and kept for the life of the process. It is null if newlocale fails, and
  // ParseInteger() then falls back to plain strtod.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

Result<std::int64_t> ParseInteger(std::string_view text) {
  if (!wellFormed(text)) return numberError(text, "invalid syntax");
  // strtod needs a terminating null, which a string_view does not promise.
  std::string copy(text);
  locale_t loc = cLocale();
  double v = loc != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, loc)
                                                   : strtod(copy.c_str(), nullptr);
  // An underflow reads as zero; only an overflow is an error.
  if (std::isinf(v)) return numberError(text, "value out of range");
  // 2^63 is exact as a double, but the int64 maximum, one less, is not. So the upper test uses >=,
  // and the lower one a strict <, because -2^63 itself fits. Casting a value outside these bounds
  // would be undefined behaviour.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace kestrine::cli
