/*
 * Compares two volume lists in two ways and words the result for the log. Entries are first
 * matched as "name path" text regardless of position, which gives what was added and removed. A
 * second, position by position comparison, together with the details setting and the timeout,
 * catches what that text cannot show.
 */
#include "volume/list_change.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrine::volume {
namespace {

std::vector<std::string> entries(const VolumeOpts& opts) {
  std::vector<std::string> out;
  for (const auto& v : opts.Volume) {
    if (v) out.push_back(v->Name + " " + v->Path);
  }
  return out;
}

// What `a` holds beyond `b`, counting repeats, in `a`'s order.
std::vector<std::string> beyond(const std::vector<std::string>& a, std::vector<std::string> b) {
  // `b` is a copy that is used up: each match removes one entry, so repeats count. With a = [x, x,
  // y] and b = [x], the first x is matched and the result is [x, y].
  std::vector<std::string> out;
  for (const std::string& e : a) {
    if (auto it = std::find(b.begin(), b.end(), e); it != b.end()) {
      b.erase(it);
    } else {
      out.push_back(e);
    }
  }
  return out;
}

bool sameEntries(const VolumeOpts& a, const VolumeOpts& b) {
  return std::equal(a.Volume.begin(), a.Volume.end(), b.Volume.begin(), b.Volume.end(),
                    [](const auto& x, const auto& y) {
                      // Two null entries are equal; a null never equals a real entry.
                      if (!x || !y) return x == y;
                      return x->Name == y->Name && x->Path == y->Path && x->MountPoint == y->MountPoint;
                    });
}

// A long list is cut, so that the reload's one log line stays readable.
std::string listed(const std::vector<std::string>& entries) {
  constexpr std::size_t kShown = 10;
  // Ten entries are shown whole; twelve give the first ten and "and 2 more".
  if (entries.size() <= kShown) return fmt::format("{}", fmt::join(entries, ", "));
  return fmt::format("{}, and {} more", fmt::join(entries.begin(), entries.begin() + kShown, ", "),
                     entries.size() - kShown);
}

}  // namespace

ListChange CompareLists(const VolumeCollector& before, const VolumeCollector& after) {
  const std::vector<std::string> was = entries(before.Options());
  const std::vector<std::string> is = entries(after.Options());
  ListChange change{beyond(is, was), beyond(was, is), false};
  // Also true whenever something was added or removed, since the lists then differ too.
  change.otherwise = !sameEntries(before.Options(), after.Options()) ||
                     before.Options().Details != after.Options().Details ||
                     before.Timeout().ns != after.Timeout().ns;
  return change;
}

std::string DescribeChange(const ListChange& change) {
  if (change.None()) return "volume list unchanged";
  // Reached only with `otherwise` set, for example after a mere reordering.
  if (change.added.empty() && change.removed.empty()) return "volume settings changed, no volumes added or removed";
  return fmt::format("volumes added: [{}], removed: [{}]", listed(change.added), listed(change.removed));
}

}  // namespace kestrine::volume
