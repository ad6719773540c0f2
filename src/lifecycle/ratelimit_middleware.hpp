#pragma once

// The middleware that guards the metrics path with the shared token bucket.

#include <memory>

#include "http/middleware.hpp"
#include "ratelimit/rate_limiter.hpp"

namespace kestrine::lifecycle {

// Logs its set-up, then returns a middleware that takes one token per request
// and answers 429 "rate limited" when there is none. A null limiter limits
// nothing.
http::HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace kestrine::lifecycle
