/*
 * Wraps a shared limiter in a request handler; the closure holds its own reference, so the limiter
 * lives as long as the handler does.
 */
#include "lifecycle/ratelimit_middleware.hpp"

#include <utility>

#include "cli/options.hpp"
#include "logging/log.hpp"

namespace kestrine::lifecycle {

namespace {
constexpr int kTooManyRequests = 429;
}  // namespace

http::HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  logging::Infof("ratelimit middleware init");
  const cli::Options& o = cli::options();
  // These figures come from the command-line options, not from the limiter passed in.
  logging::Debugf("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n", o.rateLimitInterval,
                  o.rateLimitSize);
  return [limiter = std::move(limiter)](http::Request& request) {
    if (!limiter) return;
    if (kestrine::Error err = limiter->Get()) {
      request.error = std::move(err);
      request.Fail(kTooManyRequests);
    }
  };
}

}  // namespace kestrine::lifecycle
