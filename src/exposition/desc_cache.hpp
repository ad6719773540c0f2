#pragma once

// Compiled descriptors by descriptor address, shared by concurrent scrapes.

#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "exposition/family_desc.hpp"
#include "exposition/metric.hpp"

namespace kestrine::exposition {

class DescCache {
 public:
  // The compiled form of `desc`, compiled on first sight. An entry whose
  // descriptor no longer matches (a descriptor freed and another built at the
  // same address) is compiled afresh. Safe to call from many threads.
  std::shared_ptr<const FamilyDesc> Get(const Desc& desc);

 private:
  // Descriptors are built once per collector; a map this large means
  // something makes them per scrape, and starting over bounds the memory.
  static constexpr std::size_t kMaxEntries = 4096;

  std::shared_mutex mu_;
  std::unordered_map<const Desc*, std::shared_ptr<const FamilyDesc>> map_;
};

}  // namespace kestrine::exposition
