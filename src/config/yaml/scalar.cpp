/*
 * Decides what type a YAML scalar has and converts its text. resolveScalar looks at the tag first:
 * an untagged plain scalar goes through resolveImplicit, an untagged quoted one is text, and most
 * standard tags are checked against what the text implicitly resolves to. resolveImplicit tries
 * fixed words, then dates, integers and floats, and falls back to Str, so an unreadable number
 * becomes text and not an error. A Str result carries no text of its own; that stays in the node.
 * The last functions supply tag names for messages.
 */
#include "config/yaml/scalar.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "util/ascii.hpp"
#include "util/base64.hpp"

namespace kestrine::config::yaml {

namespace {


bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

Scalar make(ScalarKind kind) {
  Scalar s;
  s.kind = kind;
  return s;
}

Scalar makeFloat(double v) {
  Scalar s = make(ScalarKind::Float);
  s.real = v;
  return s;
}

// Reads a decimal float; nullopt when malformed or too large for a double.
std::optional<double> parseFloat(std::string_view text) {
  // from_chars takes no leading '+'. It would also read words such as "inf", so callers screen the
  // text with looksLikeFloat first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), last, value);
  if (ptr != last || ec == std::errc::invalid_argument) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow; only overflow is refused.
    const std::string copy(text);
    const double approx = std::strtod(copy.c_str(), nullptr);
    // "1e400" becomes infinity and is refused, so the scalar ends up as text; "1e-400" becomes 0.
    if (std::isinf(approx)) return std::nullopt;
    value = approx;
  }
  return value;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, with a fraction or an
// exponent: bare digits are an integer or, like "08", text.
bool looksLikeFloat(std::string_view s) {
  if (s.find_first_of(".eE") == std::string_view::npos) return false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && util::IsDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < n && util::IsDigit(s[i])) ++i, ++fraction;
    // Refuses ".", "-." and ".e5", which hold no digit before the exponent, while "5." and ".5"
    // pass.
    if (digits == 0 && fraction == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < n && util::IsDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base used here, so the range check in parseInteger rejects characters that are not
  // digits.
  return 99;
}

Scalar makeBigInt(double value) {
  Scalar s = make(ScalarKind::BigInt);
  s.real = value;
  return s;
}

// Sign, then "0x" hex, "0o" or a leading 0 octal, "0b" binary, or decimal.
std::optional<Scalar> parseInteger(std::string_view s) {
  bool neg = false;
  bool signed_ = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    signed_ = true;
    s.remove_prefix(1);
  }
  int base = 10;
  // A prefix counts only when something follows it: "0x" alone falls to the octal branch, where x
  // is no digit, and is refused. "0x1F" gives 31, "010" gives 8, and "0" alone stays decimal.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  double approx = 0;  // the value beyond 64 bits
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    const int d = digitValue(c);
    // For "08" the octal base rejects the 8, so the scalar stays text; "0.5" stops at the dot and
    // is read as a float afterwards.
    if (d >= base) return std::nullopt;
    approx = approx * base + d;
    // Tests before multiplying, since unsigned arithmetic would wrap silently. In base 10 with
    // magnitude 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum, and a 6
    // overflows.
    if (magnitude > (kMax - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      overflow = true;
      continue;  // the remaining digits must still be digits of the base
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (overflow) return makeBigInt(neg ? -approx : approx);
  constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    // The negative range reaches one further than the positive: 9223372036854775808 still fits
    // with a minus sign.
    if (magnitude > kSignedMax + 1) return makeBigInt(-approx);
    Scalar r = make(ScalarKind::Int);
    // Negates in unsigned arithmetic, because the smallest signed value has no positive
    // counterpart to negate.
    r.integer = static_cast<std::int64_t>(~magnitude + 1);
    return r;
  }
  if (magnitude <= kSignedMax) {
    Scalar r = make(ScalarKind::Int);
    r.integer = static_cast<std::int64_t>(magnitude);
    return r;
  }
  if (signed_) return makeBigInt(approx);  // an explicit '+' only reads in the signed range
  Scalar r = make(ScalarKind::Uint);
  r.unsignedInteger = magnitude;
  return r;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A date "YYYY-M-D", optionally followed by a time "h:mm:ss[.frac]" after
// 'T', 't' or blanks, and a zone "Z" or "+h[:mm]" after optional blanks.
bool isTimestamp(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Stopping at maxDigits leaves a surplus digit for the next check to reject, as in
  // "2024-011-01", and keeps out far from overflow.
  auto number = [&](std::size_t minDigits, std::size_t maxDigits, int& out) {
    const std::size_t start = i;
    out = 0;
    while (i < n && i - start < maxDigits && util::IsDigit(s[i])) out = out * 10 + (s[i++] - '0');
    return i - start >= minDigits;
  };
  auto expect = [&](char c) {
    if (i < n && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  auto blanks = [&] {
    const std::size_t start = i;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i > start;
  };

  int year = 0, month = 0, day = 0;
  if (!number(4, 4, year) || !expect('-') || !number(1, 2, month) || !expect('-') ||
      !number(1, 2, day)) {
    return false;
  }
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  // "2024-02-29" passes and "2023-02-29" does not; a refused date ends up as text when untagged.
  const int maxDay = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && isLeapYear(year) ? 1 : 0);
  if (day < 1 || day > maxDay) return false;
  if (i == n) return true;

  if (!expect('T') && !expect('t') && !blanks()) return false;
  int hour = 0, minute = 0, second = 0;
  if (!number(1, 2, hour) || !expect(':') || !number(2, 2, minute) || !expect(':') ||
      !number(2, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (expect('.')) {
    while (i < n && util::IsDigit(s[i])) ++i;
  }
  blanks();
  if (i == n) return true;
  if (expect('Z')) return i == n;
  if (!expect('+') && !expect('-')) return false;
  int zoneHour = 0, zoneMinute = 0;
  if (!number(1, 2, zoneHour)) return false;
  // Zone minutes need the colon: "+5" and "+05:30" pass, but "+0530" leaves two characters over
  // and fails below.
  if (expect(':') && !number(2, 2, zoneMinute)) return false;
  return i == n && zoneHour <= 23 && zoneMinute <= 59;
}

// !!binary text: base64 that may be folded over several lines.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  for (char c : text) {
    // Only line breaks are dropped; any other character is left for the decoder to judge.
    if (c != '\r' && c != '\n') clean += c;
  }
  return util::DecodeBase64(clean);
}

Scalar resolveImplicit(std::string_view text, bool allowTimestamp) {
  // Must come first: the empty string is null, and text[0] below needs at least one character.
  if (isOneOf(text, {"", "~", "null", "Null", "NULL"})) return make(ScalarKind::Null);
  if (isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    Scalar s = make(ScalarKind::Bool);
    s.boolean = true;
    return s;
  }
  if (isOneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return make(ScalarKind::Bool);
  }
  if (isOneOf(text, {".nan", ".NaN", ".NAN"})) return makeFloat(std::numeric_limits<double>::quiet_NaN());
  if (isOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return makeFloat(std::numeric_limits<double>::infinity());
  }
  if (isOneOf(text, {"-.inf", "-.Inf", "-.INF"})) return makeFloat(-std::numeric_limits<double>::infinity());
  if (text == "<<") return make(ScalarKind::Merge);

  const char first = text[0];
  if (first == '.') {
    if (looksLikeFloat(text)) {
      if (std::optional<double> v = parseFloat(text)) return makeFloat(*v);
    }
    return make(ScalarKind::Str);
  }
  if (first == '+' || first == '-' || util::IsDigit(first)) {
    if (allowTimestamp && isTimestamp(text)) return make(ScalarKind::Timestamp);
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
      // Underscores may group digits, so "1_000" is 1000. The branch for a leading dot does not
      // strip them, so ".5_0" is text.
      if (c != '_') digits += c;
    }
    if (std::optional<Scalar> integer = parseInteger(digits)) return *integer;
    if (looksLikeFloat(digits)) {
      if (std::optional<double> v = parseFloat(digits)) return makeFloat(*v);
    }
  }
  return make(ScalarKind::Str);
}

}  // namespace

// Never yields Binary, Other or Invalid, which come only from explicit tags.
Scalar resolvePlain(std::string_view text) { return resolveImplicit(text, true); }

Scalar resolveScalar(const Node& node) {
  const std::string_view tag = node.tag;
  if (tag.empty()) return node.plain ? resolveImplicit(node.value, true) : make(ScalarKind::Str);
  if (tag == "!") return make(ScalarKind::Str);  // the non-specific tag of a scalar
  if (tag.substr(0, kStandardTagPrefix.size()) != kStandardTagPrefix) return make(ScalarKind::Other);

  const std::string_view name = tag.substr(kStandardTagPrefix.size());
  if (name == "str") return make(ScalarKind::Str);
  if (name == "binary") {
    std::optional<std::string> bytes = decodeBase64(node.value);
    if (!bytes) return make(ScalarKind::Invalid);
    Scalar s = make(ScalarKind::Binary);
    s.bytes = std::move(*bytes);
    return s;
  }
  // From here quoting no longer matters. A date is recognised only under !!timestamp; under !!int
  // it resolves to Str and is then invalid.
  Scalar s = resolveImplicit(node.value, name == "timestamp");
  // Integers widen to double under !!float, so "!!float 3" gives 3.0. This has to precede the fit
  // test, which accepts only Float for that tag.
  if (name == "float" && s.kind == ScalarKind::Int) return makeFloat(static_cast<double>(s.integer));
  if (name == "float" && s.kind == ScalarKind::Uint) return makeFloat(static_cast<double>(s.unsignedInteger));
  if (name == "float" && s.kind == ScalarKind::BigInt) return makeFloat(s.real);
  const bool fits = (name == "bool" && s.kind == ScalarKind::Bool) ||
                    (name == "int" && (s.kind == ScalarKind::Int || s.kind == ScalarKind::Uint ||
                                       s.kind == ScalarKind::BigInt)) ||
                    (name == "float" && s.kind == ScalarKind::Float) ||
                    (name == "null" && s.kind == ScalarKind::Null) ||
                    (name == "timestamp" && s.kind == ScalarKind::Timestamp) ||
                    (name == "merge" && s.kind == ScalarKind::Merge);
  if (fits) return s;
  // "!!int abc" is Invalid because the tag is known and the text does not fit; a name not listed,
  // such as "!!set", gives Other.
  const bool known = isOneOf(name, {"bool", "int", "float", "null", "timestamp", "merge"});
  return make(known ? ScalarKind::Invalid : ScalarKind::Other);
}

// Works on the raw node without resolving it, so a key that is an alias or a collection is not a
// merge key.
bool isMergeKey(const Node& key) {
  static const std::string kMergeTag = std::string(kStandardTagPrefix) + "merge";
  return key.kind == NodeKind::Scalar && key.value == "<<" && ((key.tag.empty() && key.plain) || key.tag == kMergeTag);
}

// The three integer kinds share one name, and Other and Invalid are shown as text.
std::string_view kindTag(ScalarKind kind) {
  switch (kind) {
    case ScalarKind::Null: return "!!null";
    case ScalarKind::Bool: return "!!bool";
    case ScalarKind::Int:
    case ScalarKind::Uint:
    case ScalarKind::BigInt: return "!!int";
    case ScalarKind::Float: return "!!float";
    case ScalarKind::Timestamp: return "!!timestamp";
    case ScalarKind::Binary: return "!!binary";
    case ScalarKind::Merge: return "!!merge";
    case ScalarKind::Str:
    case ScalarKind::Other:
    case ScalarKind::Invalid: return "!!str";
  }
  return "!!str";
}

// A standard "int" tag becomes "!!int"; a local tag such as "!mine" comes back unchanged.
std::string shortTag(std::string_view tag) {
  if (tag.substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix) {
    return "!!" + std::string(tag.substr(kStandardTagPrefix.size()));
  }
  return std::string(tag);
}

}  // namespace kestrine::config::yaml
