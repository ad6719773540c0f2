#include "util/throttle.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace kestrine::util {

Throttle::Throttle(int perSecond, int burst)
    : perSecond_(std::max(perSecond, 1)), burst_(std::max(burst, 1)), tokens_(burst_), last_(Clock::now()) {}

bool Throttle::Allow(std::int64_t& skipped) {
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * perSecond_);
  last_ = now;
  if (tokens_ < 1) {
    ++skipped_;
    return false;
  }
  tokens_ -= 1;
  skipped = skipped_;
  skipped_ = 0;
  return true;
}

std::string Throttle::Skipped(std::int64_t skipped) {
  return skipped > 0 ? fmt::format(" ({} more times)", skipped) : std::string();
}

}  // namespace kestrine::util
