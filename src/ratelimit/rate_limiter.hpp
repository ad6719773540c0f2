#pragma once

// A token bucket shared by every client: it starts full, gains one token per
// refill period up to its size, and never makes anyone wait for a token.

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::ratelimit {

// "limit must be greater than zero": the bucket size is 0 or below.
extern const kestrine::Error ErrSizeNotPositive;
// "invalid limit": the refill period is 0 or below.
extern const kestrine::Error ErrInvalidLimit;
// "rate limited": Get found the bucket empty.
extern const kestrine::Error ErrRateLimited;

class RateLimiter {
 public:
  // A full bucket without a refill task; tokens come only from Tick. Callers
  // outside tests use NewRateLimiter, which checks the arguments.
  RateLimiter(util::Duration limit, std::int64_t size);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token: no error when there was one, ErrRateLimited otherwise.
  kestrine::Error Get();

  // Puts one token back unless the bucket is full; what one refill tick does.
  void Tick();

  std::int64_t Available() const { return tokens_.load(std::memory_order_relaxed); }
  std::int64_t Size() const { return size_; }
  util::Duration Limit() const { return limit_; }

 private:
  friend Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration, std::int64_t);

  // Body of the refill task: ticks every limit_, the first one limit_ after
  // `start`, until the limiter is gone.
  static void startRefreshTokens(std::weak_ptr<RateLimiter> limiter, util::Duration limit);

  std::atomic<std::int64_t> tokens_;
  const std::int64_t size_;
  const util::Duration limit_;
};

// A full bucket of `size` tokens with a refill task adding one token every
// `interval`. The size is checked first, so when both are bad the error is
// ErrSizeNotPositive.
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, std::int64_t size);

// The same checks and bucket, but without the refill task (for tests and
// callers that drive Tick themselves).
Result<std::shared_ptr<RateLimiter>> NewManualRateLimiter(util::Duration interval, std::int64_t size);

}  // namespace kestrine::ratelimit
