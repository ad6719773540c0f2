#pragma once

// Lets a few events per second through and counts the rest, so that a
// client that fails request after request cannot flood the log.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrine::util {

class Throttle {
 public:
  explicit Throttle(int perSecond) : perSecond_(perSecond) {}

  // True when this event may be reported; `skipped` then holds how many were
  // held back since the last one let through.
  bool Allow(std::int64_t& skipped);

 private:
  const int perSecond_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point windowStart_{};
  int inWindow_ = 0;
  std::int64_t skipped_ = 0;
};

}  // namespace kestrine::util
