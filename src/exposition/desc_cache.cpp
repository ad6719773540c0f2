#include "exposition/desc_cache.hpp"

#include <mutex>

namespace kestrine::exposition {

std::shared_ptr<const FamilyDesc> DescCache::Get(const Desc& desc) {
  {
    std::shared_lock lock(mu_);
    auto it = map_.find(&desc);
    if (it != map_.end() && SameDescription(*it->second, desc)) return it->second;
  }
  // Compile outside the lock; a racing scrape may compile the same one, and
  // either result is equally good.
  std::shared_ptr<const FamilyDesc> fd = CompileDesc(desc);
  std::unique_lock lock(mu_);
  auto it = map_.find(&desc);
  if (it != map_.end() && SameDescription(*it->second, desc)) return it->second;
  if (it == map_.end() && map_.size() >= kMaxEntries) map_.clear();
  map_[&desc] = fd;
  return fd;
}

}  // namespace kestrine::exposition
