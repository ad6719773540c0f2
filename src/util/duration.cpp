#include "util/duration.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace kestrine::util {

namespace {

constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

// Byte-wise quoting: printable ASCII as is, '"' and '\' escaped, every other
// byte as \xNN, so hostile input cannot inject line breaks into log lines.
std::string quoteDurationText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      AppendHexByte(out, c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::optional<std::uint64_t> unitFactor(std::string_view unit) {
  struct Unit {
    std::string_view name;
    std::uint64_t factor;
  };
  static constexpr std::array<Unit, 8> kUnits{{
      {"ns", 1},
      {"us", 1'000},
      {"\u00b5s", 1'000},  // micro sign
      {"\u03bcs", 1'000},  // Greek mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  }};
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.factor;
  }
  return std::nullopt;
}


// Writes the fraction of v / 10^prec without trailing zeros (and without the
// point when the fraction is zero) in front of `end`; returns v / 10^prec.
std::uint64_t formatFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

}  // namespace

std::string FormatDuration(Duration d) {
  const bool neg = d.ns < 0;
  // Negating through unsigned arithmetic keeps INT64_MIN representable.
  std::uint64_t u = static_cast<std::uint64_t>(d.ns);
  if (neg) u = ~u + 1;

  std::string out;
  if (u < 1'000'000'000) {
    int prec = 0;
    std::string unit;
    if (u == 0) return "0s";
    if (u < 1'000) {
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    out = unit;
    u = formatFraction(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = formatFraction(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Error::New("time: invalid duration " + quoteDurationText(orig)); };

  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return invalid();

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();

    // Whole part; overflow of the whole part is an invalid duration.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > kMaxMagnitude / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kMaxMagnitude) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction; digits past the precision of 63 bits are read but ignored.
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        if (frac > (kMaxMagnitude - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = frac * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (next > kMaxMagnitude) {
          overflow = true;
          continue;
        }
        frac = next;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();

    std::size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || IsDigit(s[u]))) ++u;
    if (u == 0) return Error::New("time: missing unit in duration " + quoteDurationText(orig));
    const std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    const std::optional<std::uint64_t> unit = unitFactor(unitText);
    if (!unit) {
      return Error::New("time: unknown unit " + quoteDurationText(unitText) + " in duration " + quoteDurationText(orig));
    }

    if (whole > kMaxMagnitude / *unit) return invalid();
    std::uint64_t v = whole * *unit;
    if (frac > 0) {
      // Double precision is enough here: the fraction of an hour in
      // nanoseconds stays below 2^53.
      v += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                      (static_cast<double>(*unit) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    total += v;
    if (total > kMaxMagnitude) return invalid();
  }
  if (neg) return Duration{static_cast<std::int64_t>(~total + 1)};
  if (total > kMaxMagnitude - 1) return invalid();
  return Duration{static_cast<std::int64_t>(total)};
}

}  // namespace kestrine::util
