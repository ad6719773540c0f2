/*
 * A token bucket whose Get takes a token or fails at once, without waiting. Given a clock it needs
 * no timer thread, because Get and Available first credit the ticks that have passed; without one,
 * tokens return only through Tick. A mutex guards the count. The factories reject bad arguments
 * with an error, while the constructors only clamp the size.
 */
#include "ratelimit/rate_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrine::ratelimit {

const kestrine::Error ErrSizeNotPositive = kestrine::Error::New("limit must be greater than zero");
const kestrine::Error ErrInvalidLimit = kestrine::Error::New("invalid limit");
const kestrine::Error ErrRateLimited = kestrine::Error::New("rate limited");

namespace {

kestrine::Error checkArguments(util::Duration interval, std::int64_t size) {
  // Size is tested first, so when both arguments are bad the caller sees ErrSizeNotPositive.
  if (size <= 0) return ErrSizeNotPositive;
  if (interval.ns <= 0) return ErrInvalidLimit;
  return {};
}

}  // namespace

MonotonicClock SteadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

// A size of zero or less becomes a bucket of capacity 0, from which every Get is refused.
RateLimiter::RateLimiter(util::Duration limit, std::int64_t size)
    : tokens_(size > 0 ? size : 0), size_(size > 0 ? size : 0), limit_(limit) {}

RateLimiter::RateLimiter(util::Duration limit, std::int64_t size, MonotonicClock clock)
    : tokens_(size > 0 ? size : 0),
      size_(size > 0 ? size : 0),
      limit_(limit),
      clock_(std::move(clock)),
      start_(clock_ ? clock_() : 0) {}

// The caller must hold mu_, since this changes the token and tick counts although it is const.
void RateLimiter::refill() const {
  if (!clock_ || limit_.ns <= 0) return;
  const std::int64_t elapsed = clock_() - start_;
  if (elapsed <= 0) return;
  // Ticks fall at start + k * limit: the count due is the same however
  // seldom it is looked at, and a full bucket simply drops the rest.
  const std::int64_t due = elapsed / limit_.ns;
  if (due <= ticksCounted_) return;
  const std::int64_t added = due - ticksCounted_;
  // All due ticks are counted, even those a full bucket drops, so they can't be credited later.
  ticksCounted_ = due;
  // Bounding by the free room first keeps the sum within size_ and free of overflow. With a limit
  // of 100 ns, 350 ns elapsed and 1 tick counted, 2 are added; at 4 tokens of 5 only 1 fits.
  tokens_ += std::min(added, size_ - tokens_);
}

kestrine::Error RateLimiter::Get() {
  std::lock_guard lock(mu_);
  refill();
  if (tokens_ <= 0) return ErrRateLimited;
  --tokens_;
  return {};
}

void RateLimiter::Tick() {
  std::lock_guard lock(mu_);
  if (tokens_ < size_) ++tokens_;
}

std::int64_t RateLimiter::Available() const {
  std::lock_guard lock(mu_);
  refill();
  return tokens_;
}

Result<std::shared_ptr<RateLimiter>> NewManualRateLimiter(util::Duration interval, std::int64_t size) {
  if (kestrine::Error err = checkArguments(interval, size)) return err;
  return std::make_shared<RateLimiter>(interval, size);
}

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, std::int64_t size,
                                                    MonotonicClock clock) {
  if (kestrine::Error err = checkArguments(interval, size)) return err;
  return std::make_shared<RateLimiter>(interval, size, std::move(clock));
}

}  // namespace kestrine::ratelimit
