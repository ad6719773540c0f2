#include "util/throttle.hpp"

namespace kestrine::util {

bool Throttle::Allow(std::int64_t& skipped) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ >= perSecond_) {
    ++skipped_;
    return false;
  }
  ++inWindow_;
  skipped = skipped_;
  skipped_ = 0;
  return true;
}

}  // namespace kestrine::util
