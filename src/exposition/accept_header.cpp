#include "exposition/accept_header.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrine::exposition {

namespace {

// Calls fn(piece) for each piece of `s` between separators.
template <class Fn>
void forEachPiece(std::string_view s, char sep, Fn fn) {
  while (true) {
    const std::size_t at = s.find(sep);
    fn(s.substr(0, at));
    if (at == std::string_view::npos) return;
    s.remove_prefix(at + 1);
  }
}

double parseQ(std::string_view text) {
  text = TrimBlanks(text);
  double q = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), q);
  // NaN would break the ordering of ranges.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || std::isnan(q)) return 0;
  return q;
}

int specificity(const MediaRange& r) { return (r.type != "*" ? 1 : 0) + (r.subtype != "*" ? 1 : 0); }

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view MediaRange::Param(std::string_view name) const {
  std::string_view value;
  if (params.data() == nullptr) return value;
  forEachPiece(params, ';', [&](std::string_view p) {
    const std::size_t eq = p.find('=');
    if (eq == std::string_view::npos) return;
    if (TrimBlanks(p.substr(0, eq)) == name) value = TrimBlanks(p.substr(eq + 1));
  });
  return value;
}

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  if (header.empty()) return ranges;
  ranges.reserve(static_cast<std::size_t>(std::count(header.begin(), header.end(), ',')) + 1);
  forEachPiece(header, ',', [&](std::string_view part) {
    part = TrimBlanks(part);
    MediaRange r;
    const std::size_t semi = part.find(';');
    const std::string_view range = part.substr(0, semi);
    if (semi != std::string_view::npos) r.params = part.substr(semi + 1);
    const std::size_t slash = range.find('/');
    if (slash == std::string_view::npos) {
      if (TrimBlanks(range) != "*") return;
      r.type = r.subtype = "*";
    } else {
      if (range.find('/', slash + 1) != std::string_view::npos) return;
      r.type = TrimBlanks(range.substr(0, slash));
      r.subtype = TrimBlanks(range.substr(slash + 1));
    }
    if (r.params.data() != nullptr) {
      forEachPiece(r.params, ';', [&](std::string_view p) {
        const std::size_t eq = p.find('=');
        if (eq != std::string_view::npos && TrimBlanks(p.substr(0, eq)) == "q") r.q = parseQ(p.substr(eq + 1));
      });
    }
    ranges.push_back(r);
  });
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    return specificity(a) > specificity(b);
  });
  return ranges;
}

}  // namespace kestrine::exposition
