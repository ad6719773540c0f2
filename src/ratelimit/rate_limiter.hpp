#pragma once

// A token bucket shared by every client: it starts full, gains one token per
// refill period up to its size, and never makes anyone wait for a token.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::ratelimit {

// "limit must be greater than zero": the bucket size is 0 or below.
extern const kestrine::Error ErrSizeNotPositive;
// "invalid limit": the refill period is 0 or below.
extern const kestrine::Error ErrInvalidLimit;
// "rate limited": Get found the bucket empty.
extern const kestrine::Error ErrRateLimited;

// A monotonic clock reading in nanoseconds.
using MonotonicClock = std::function<std::int64_t()>;

class RateLimiter {
 public:
  // A full bucket that gains tokens only from Tick. Callers outside tests use
  // NewRateLimiter, which checks the arguments.
  RateLimiter(util::Duration limit, std::int64_t size);
  // A full bucket that gains one token per `limit` counted from now on
  // `clock`; the tokens due are added when the bucket is next looked at, so
  // nothing runs while nobody asks.
  RateLimiter(util::Duration limit, std::int64_t size, MonotonicClock clock);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token: no error when there was one, ErrRateLimited otherwise.
  kestrine::Error Get();

  // Puts one token back unless the bucket is full; what one refill tick does.
  void Tick();

  std::int64_t Available() const;
  std::int64_t Size() const { return size_; }
  util::Duration Limit() const { return limit_; }

 private:
  // Adds the ticks that have come due on the clock since the last look.
  void refill() const;

  mutable std::mutex mu_;  // guards the two counts below
  mutable std::int64_t tokens_;
  mutable std::int64_t ticksCounted_ = 0;
  const std::int64_t size_;
  const util::Duration limit_;
  const MonotonicClock clock_;  // empty: tokens come from Tick only
  const std::int64_t start_ = 0;
};

// The host's monotonic clock.
MonotonicClock SteadyClock();

// A full bucket of `size` tokens gaining one token every `interval`, the
// first one `interval` after creation, never more than `size`. The size is
// checked first, so when both are bad the error is ErrSizeNotPositive.
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(util::Duration interval, std::int64_t size,
                                                    MonotonicClock clock = SteadyClock());

// The same checks and bucket, but tokens come only from Tick (for tests and
// callers that drive the refill themselves).
Result<std::shared_ptr<RateLimiter>> NewManualRateLimiter(util::Duration interval, std::int64_t size);

}  // namespace kestrine::ratelimit
