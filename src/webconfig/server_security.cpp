/*
 * Turns a loaded web configuration into what the HTTP server applies; on a reload the previous
 * handler lends its credential cache and its limiter to the new one.
 */
#include "webconfig/server_security.hpp"

#include <memory>
#include <utility>

#include <fmt/core.h>

#include "webconfig/security_handler.hpp"

namespace kestrine::webconfig {

Result<http::ServerSecurity> NewServerSecurity(const WebSecurity& web, const std::string& path,
                                               const http::ServerSecurity* previous) {
  // Null on a first start, and also when the previous admission is of another type: both build
  // everything anew.
  const auto* before = previous != nullptr ? dynamic_cast<const SecurityHandler*>(previous->admission.get()) : nullptr;

  std::shared_ptr<BasicAuth> auth = web.auth;
  if (auth && before != nullptr && before->Auth()) {
    // The users come from the new configuration, only the cache from the old handler.
    auth = std::make_shared<BasicAuth>(web.config.users, before->Auth()->Cache());
  }

  std::shared_ptr<ratelimit::RateLimiter> limiter;
  if (const RateLimit& r = web.config.rateLimit; r.interval.ns > 0) {
    // Both settings must match: a burst going from 5 to 10 at the same interval gets a new bucket.
    if (before != nullptr && before->Limiter() && before->Limiter()->Size() == r.burst &&
        before->Limiter()->Limit().ns == r.interval.ns) {
      limiter = before->Limiter();
    } else {
      Result<std::shared_ptr<ratelimit::RateLimiter>> made =
          ratelimit::NewRateLimiter(r.interval, r.burst, ratelimit::SteadyClock());
      if (!made) return Error::Wrap(fmt::format("{}: rate_limit: {}", path, made.error()), made.error());
      limiter = std::move(*made);
    }
  }

  http::HeaderList headers;
  for (const Header& h : web.headers()) headers.emplace_back(h.name, h.value);
  http::ServerSecurity security;
  security.tls = web.tls;
  security.admission = std::make_shared<SecurityHandler>(std::move(auth), std::move(limiter), std::move(headers));
  return security;
}

}  // namespace kestrine::webconfig
