#pragma once

// What a new volume list changes against the one being served.

#include <string>
#include <vector>

#include "volume/volume_collector.hpp"

namespace kestrine::volume {

struct ListChange {
  // Entries as "name path", in list order; an entry listed twice counts twice.
  std::vector<std::string> added;
  std::vector<std::string> removed;
  // Anything else that a scrape would show: order, mount checks, details, time limit.
  bool otherwise = false;

  bool None() const { return added.empty() && removed.empty() && !otherwise; }
};

ListChange CompareLists(const VolumeCollector& before, const VolumeCollector& after);

// One phrase for the log: "volumes added: [a /a], removed: [b /b]" (ten of each at most), or
// that nothing changed.
std::string DescribeChange(const ListChange& change);

}  // namespace kestrine::volume
