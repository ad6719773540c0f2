/*
 * Splits the input into a leading number and a trailing unit, looks the unit up in a table and
 * multiplies the two as doubles. The number is checked before the unit, so text bad in both ways
 * reports the number. The product is checked against the 64-bit range before it becomes an
 * integer.
 */
#include "util/byte_size.hpp"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "util/ascii.hpp"

namespace kestrine::util {

namespace {

struct SizeUnit {
  std::string_view name;
  double factor;
};

constexpr double kKilo = 1000.0;
constexpr double kKibi = 1024.0;

constexpr double power(double base, int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= base;
  return r;
}

// Names are in lower case because the lookup is exact and ParseByteSize folds the unit first; the
// empty name lets a bare number count as bytes.
constexpr std::array<SizeUnit, 26> kUnits{{
    {"", 1},           {"b", 1},
    {"k", power(kKilo, 1)},  {"kb", power(kKilo, 1)},  {"ki", power(kKibi, 1)}, {"kib", power(kKibi, 1)},
    {"m", power(kKilo, 2)},  {"mb", power(kKilo, 2)},  {"mi", power(kKibi, 2)}, {"mib", power(kKibi, 2)},
    {"g", power(kKilo, 3)},  {"gb", power(kKilo, 3)},  {"gi", power(kKibi, 3)}, {"gib", power(kKibi, 3)},
    {"t", power(kKilo, 4)},  {"tb", power(kKilo, 4)},  {"ti", power(kKibi, 4)}, {"tib", power(kKibi, 4)},
    {"p", power(kKilo, 5)},  {"pb", power(kKilo, 5)},  {"pi", power(kKibi, 5)}, {"pib", power(kKibi, 5)},
    {"e", power(kKilo, 6)},  {"eb", power(kKilo, 6)},  {"ei", power(kKibi, 6)}, {"eib", power(kKibi, 6)},
}};

const SizeUnit* findUnit(std::string_view name) {
  for (const SizeUnit& u : kUnits) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The quoted number has already lost its commas, so it can differ from what the user typed.
Error numberError(const std::string& number, std::string_view reason) {
  return Error::New("strconv.ParseFloat: parsing \"" + number + "\": " + std::string(reason));
}

}  // namespace

Result<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t end = 0;
  // A sign is not part of the number, so "-5" leaves it empty and fails as invalid syntax.
  while (end < text.size() &&
         ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == ',')) {
    ++end;
  }
  std::string number;
  for (char c : text.substr(0, end)) {
    if (c != ',') number += c;
  }

  double value = 0;
  const char* first = number.data();
  const char* last = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // The scan lets several points through; for "1.2.3" parsing stops at the second one, and ptr !=
  // last refuses it. Out of range is left to the next check.
  if (number.empty() || ec == std::errc::invalid_argument || ptr != last) {
    return numberError(number, "invalid syntax");
  }
  if (ec == std::errc::result_out_of_range) {
    // Without an exponent only a nonzero whole part can overflow; anything
    // else out of range is a fraction too small to tell from zero.
    const std::string_view whole = std::string_view(number).substr(0, number.find('.'));
    if (whole.find_first_not_of('0') != std::string_view::npos) {
      return numberError(number, "value out of range");
    }
    value = 0;
  }

  // Blanks may stand between number and unit: "10 MB" leaves " MB", which becomes "mb".
  const std::string unit = LowerAscii(trimSpace(text.substr(end)));
  const SizeUnit* found = findUnit(unit);
  if (found == nullptr) return Error::New("unhandled size name: " + unit);

  const double product = value * found->factor;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Must come before the cast, since converting a double that does not fit is undefined behaviour.
  // "16EiB" is exactly 2^64, one past the largest result, and is refused.
  if (!(product < kTwoTo64)) return Error::New("too large: " + std::string(text));
  // The cast drops any fraction of a byte: "1.5" gives 1.
  return static_cast<std::uint64_t>(product);
}

}  // namespace kestrine::util
