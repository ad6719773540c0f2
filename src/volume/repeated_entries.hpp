#pragma once

// The volume list's entries that occur more than once with the same name
// and path: each one makes every scrape fail, so start-up warns of them.

#include <vector>

#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"

namespace kestrine::volume {

// Each repeated entry once, in the order of its first occurrence.
std::vector<VolumeOption> RepeatedEntries(const VolumeOpts& opts);

// The same over every volume collector registered in `registry`.
std::vector<VolumeOption> RepeatedEntries(const Registry& registry);

// One warning naming each entry of `repeated`, at start-up and at a reload.
void WarnRepeatedEntries(const std::vector<VolumeOption>& repeated);

}  // namespace kestrine::volume
