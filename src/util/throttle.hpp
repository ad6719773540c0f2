#pragma once

// Lets a few events per second through and counts the rest, so that a
// client that fails request after request cannot flood the log.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestrine::util {

class Throttle {
 public:
  // `perSecond` on average, `burst` at once after a quiet spell.
  Throttle(int perSecond, int burst);

  // True when this event may be reported; `skipped` then holds how many were
  // held back since the last one let through.
  bool Allow(std::int64_t& skipped);

  // What a line let through adds for those held back before it:
  // " (N more times)", or nothing.
  static std::string Skipped(std::int64_t skipped);

 private:
  using Clock = std::chrono::steady_clock;
  const double perSecond_;
  const double burst_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_;
  std::int64_t skipped_ = 0;
};

}  // namespace kestrine::util
