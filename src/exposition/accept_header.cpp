/*
 * Splits an Accept header into media ranges and sorts them by preference. The ranges hold views
 * into the header, so its storage must outlive them. Parameters stay unparsed except for q; Param
 * scans them again on each call.
 */
#include "exposition/accept_header.hpp"

#include <algorithm>

#include "util/header_list.hpp"

namespace kestrine::exposition {

namespace {

int specificity(const MediaRange& r) { return (r.type != "*" ? 1 : 0) + (r.subtype != "*" ? 1 : 0); }

}  // namespace

std::string_view MediaRange::Param(std::string_view name) const {
  std::string_view value;
  if (params.data() == nullptr) return value;
  util::ForEachListParam(params, [&](std::string_view key, std::string_view v) {
    if (key == name) value = v;
  });
  return value;
}

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  if (header.empty()) return ranges;
  ranges.reserve(static_cast<std::size_t>(std::count(header.begin(), header.end(), ',')) + 1);
  util::ForEachListElement(header, [&](std::string_view part) {
    MediaRange r;
    const std::size_t semi = part.find(';');
    const std::string_view range = part.substr(0, semi);
    if (semi != std::string_view::npos) r.params = part.substr(semi + 1);
    const std::size_t slash = range.find('/');
    if (slash == std::string_view::npos) {
      if (util::TrimBlanks(range) != "*") return;
      r.type = r.subtype = "*";
    } else {
      // A second slash, as in "a/b/c", drops the element.
      if (range.find('/', slash + 1) != std::string_view::npos) return;
      r.type = util::TrimBlanks(range.substr(0, slash));
      r.subtype = util::TrimBlanks(range.substr(slash + 1));
    }
    if (r.params.data() != nullptr) {
      util::ForEachListParam(r.params, [&](std::string_view key, std::string_view v) {
        if (key == "q") r.q = util::ParseLooseQValue(v);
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
