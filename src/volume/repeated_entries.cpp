/*
 * Finds entries listed more than once by counting name and path pairs, for one list or for each
 * volume collector in a registry, and logs a warning for each. The mount setting is not part of
 * the comparison.
 */
#include "volume/repeated_entries.hpp"

#include <map>
#include <string>
#include <utility>

#include "logging/log.hpp"

namespace kestrine::volume {

std::vector<VolumeOption> RepeatedEntries(const VolumeOpts& opts) {
  std::map<std::pair<std::string, std::string>, int> seen;
  std::vector<VolumeOption> out;
  for (const auto& v : opts.Volume) {
    // Only the count of exactly 2 adds the entry, so one listed three times is still reported
    // once.
    if (++seen[{v->Name, v->Path}] == 2) out.push_back(*v);
  }
  return out;
}

std::vector<VolumeOption> RepeatedEntries(const Registry& registry) {
  std::vector<VolumeOption> out;
  for (const auto& c : VolumeCollectors(registry)) {
    // Each collector's list is counted on its own.
    for (VolumeOption& v : RepeatedEntries(c->Options())) out.push_back(std::move(v));
  }
  return out;
}

void WarnRepeatedEntries(const std::vector<VolumeOption>& repeated) {
  // Served as listed, but better known now than at the first scrape.
  for (const VolumeOption& v : repeated) {
    logging::Warnf("The volume list repeats the entry name={:?} path={:?}: every scrape fails with status 500 "
                   "until it is listed once",
                   v.Name, v.Path);
  }
}

}  // namespace kestrine::volume
