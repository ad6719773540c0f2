#pragma once

// What one gathering yields: families sorted by name, each with its samples
// sorted by label values, and the errors found on the way.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "exposition/family_desc.hpp"
#include "exposition/metric.hpp"
#include "util/error.hpp"

namespace kestrine::exposition {

struct GatheredFamily {
  std::shared_ptr<const FamilyDesc> desc;
  std::uint32_t first = 0;  // index of the family's first sample in GatherResult::samples
  std::uint32_t count = 0;  // never 0: empty families are left out
};

struct GatherResult {
  std::vector<GatheredFamily> families;
  std::vector<Sample> samples;          // family after family
  std::vector<kestrine::Error> errors;  // in the order the faulty samples were collected
  // Holds the collectors, whose strings the samples' label values view.
  std::shared_ptr<const void> keepAlive;

  std::span<const Sample> Samples(const GatheredFamily& f) const {
    return std::span<const Sample>(samples).subspan(f.first, f.count);
  }
};

}  // namespace kestrine::exposition
