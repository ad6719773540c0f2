#include "exposition/content_encoding.hpp"

#include <array>
#include <optional>
#include <vector>

#include "exposition/accept_header.hpp"

namespace kestrine::exposition {

namespace {

struct Coding {
  std::string_view name;
  double q = 1;
};

// A qvalue: "0" or "1", optionally followed by "." and digits.
std::optional<double> parseQValue(std::string_view s) {
  s = TrimBlanks(s);
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  double q = s[0] - '0';
  s.remove_prefix(1);
  if (s.empty()) return q;
  if (s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  double scale = 0.1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Codings of the header; an element with an unreadable q is left out.
std::vector<Coding> parseCodings(std::string_view header) {
  std::vector<Coding> out;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view element = header.substr(start, end - start);
    start = end + 1;

    const std::size_t semi = element.find(';');
    Coding c{TrimBlanks(element.substr(0, semi))};
    if (c.name.empty()) continue;
    bool ok = true;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1);
    while (ok && !params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = TrimBlanks(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      const std::optional<double> q = parseQValue(param.substr(2));
      ok = q.has_value();
      if (ok) c.q = *q;
    }
    if (ok) out.push_back(c);
  }
  return out;
}

constexpr std::array<Encoding, 3> kOffers = {Encoding::Identity, Encoding::Gzip, Encoding::Zstd};

}  // namespace

std::string_view EncodingName(Encoding e) {
  switch (e) {
    case Encoding::Identity: return "identity";
    case Encoding::Gzip: return "gzip";
    case Encoding::Zstd: return "zstd";
  }
  return "identity";
}

Encoding NegotiateEncoding(std::string_view acceptEncoding) {
  const std::vector<Coding> codings = parseCodings(acceptEncoding);
  Encoding best = Encoding::Identity;
  double bestQ = -1;
  for (Encoding offer : kOffers) {
    for (const Coding& c : codings) {
      if (c.q > bestQ && (c.name == "*" || equalsIgnoreCase(c.name, EncodingName(offer)))) {
        bestQ = c.q;
        best = offer;
      }
    }
  }
  return bestQ == 0 ? Encoding::Identity : best;
}

}  // namespace kestrine::exposition
