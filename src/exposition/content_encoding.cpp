/*
 * Reads an Accept-Encoding header into codings with weights and picks the offer with the highest
 * weight. NegotiateEncoding calls parseCodings, then compares each offer in kOffers order with
 * each coding, using EncodingName as the text to match.
 */
#include "exposition/content_encoding.hpp"

#include <array>
#include <optional>
#include <vector>

#include "util/header_list.hpp"

namespace kestrine::exposition {

namespace {

struct Coding {
  std::string_view name;
  double q = 1;
};

// Codings of the header; an element with an unreadable q is left out.
std::vector<Coding> parseCodings(std::string_view header) {
  std::vector<Coding> out;
  util::ForEachListElement(header, [&](std::string_view element) {
    const std::size_t semi = element.find(';');
    Coding c{util::TrimBlanks(element.substr(0, semi))};
    if (c.name.empty()) return;
    bool ok = true;
    if (semi != std::string_view::npos) {
      util::ForEachListParam(element.substr(semi + 1), [&](std::string_view name, std::string_view value) {
        if (!ok || (name != "q" && name != "Q")) return;
        const std::optional<double> q = util::ParseQValue(value);
        ok = q.has_value();
        if (ok) c.q = *q;
      });
    }
    if (ok) out.push_back(c);
  });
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
  // Starts below zero so that a coding with q=0 still counts as a match.
  double bestQ = -1;
  for (Encoding offer : kOffers) {
    for (const Coding& c : codings) {
      // The strict comparison makes kOffers order decide ties: "zstd, gzip" has both at 1, gzip is
      // tried first and zstd cannot displace it.
      if (c.q > bestQ && (c.name == "*" || util::EqualFold(c.name, EncodingName(offer)))) {
        bestQ = c.q;
        best = offer;
      }
    }
  }
  // With "gzip;q=0" best is Gzip at weight 0, a coding the client refused, so identity is sent.
  return bestQ == 0 ? Encoding::Identity : best;
}

}  // namespace kestrine::exposition
