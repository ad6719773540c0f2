#include "ratelimit/rate_limiter.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

namespace kestrine::ratelimit {

const kestrine::Error ErrSizeNotPositive = kestrine::Error::New("limit must be greater than zero");
const kestrine::Error ErrInvalidLimit = kestrine::Error::New("invalid limit");
const kestrine::Error ErrRateLimited = kestrine::Error::New("rate limited");

namespace {

using Clock = std::chrono::steady_clock;

// now + d without overflowing the clock's representation (an interval of
// many years would otherwise wrap into the past and tick in a busy loop).
Clock::time_point saturatingAdd(Clock::time_point t, std::int64_t ns) {
  const std::int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns > std::numeric_limits<std::int64_t>::max() - base) return Clock::time_point::max();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(base + ns)));
}

kestrine::Error checkArguments(util::Duration interval, std::int64_t size) {
  if (size <= 0) return ErrSizeNotPositive;
  if (interval.ns <= 0) return ErrInvalidLimit;
  return {};
}

}  // namespace

RateLimiter::RateLimiter(util::Duration limit, std::int64_t size)
    : tokens_(size > 0 ? size : 0), size_(size > 0 ? size : 0), limit_(limit) {}

kestrine::Error RateLimiter::Get() {
  std::int64_t current = tokens_.load(std::memory_order_relaxed);
  while (current > 0) {
    if (tokens_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return {};
    }
  }
  return ErrRateLimited;
}

void RateLimiter::Tick() {
  std::int64_t current = tokens_.load(std::memory_order_relaxed);
  while (current < size_) {
    if (tokens_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      return;
    }
  }
}

void RateLimiter::startRefreshTokens(std::weak_ptr<RateLimiter> limiter, util::Duration limit) {
  Clock::time_point next = saturatingAdd(Clock::now(), limit.ns);
  for (;;) {
    std::this_thread::sleep_until(next);
    const Clock::time_point now = Clock::now();
    if (now < next) continue;  // woken early
    auto self = limiter.lock();
    if (!self) return;
    self->Tick();
    // Like a periodic timer, keep the phase and drop ticks that were missed
    // while the process was stalled: at most one token per tick.
    const std::int64_t behind =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - next).count();
    next = saturatingAdd(next, (behind / limit.ns + 1) * limit.ns);
  }
}

Result<std::shared_ptr<RateLimiter>> NewManualRateLimiter(util::Duration interval, std::int64_t size) {
  if (kestrine::Error err = checkArguments(interval, size)) return err;
  return std::make_shared<RateLimiter>(interval, size);
}

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, std::int64_t size) {
  auto limiter = NewManualRateLimiter(interval, size);
  if (!limiter.ok()) return limiter;
  // The task never stops on its own account; it ends with the limiter, which
  // in the service lives as long as the process.
  try {
    std::thread(&RateLimiter::startRefreshTokens, std::weak_ptr<RateLimiter>(*limiter), interval).detach();
  } catch (const std::system_error& e) {
    return kestrine::Error::New(std::string("cannot start the token refill task: ") + e.what());
  }
  return limiter;
}

}  // namespace kestrine::ratelimit
