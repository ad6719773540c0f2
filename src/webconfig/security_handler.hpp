#pragma once

// The web configuration in front of the router: the credential, then the
// rate limit, then the extra headers on every reply. The credential comes
// first so that clients without one cannot spend the rate limit of those
// with one.

#include <memory>

#include "http/admission.hpp"
#include "ratelimit/rate_limiter.hpp"
#include "webconfig/basic_auth.hpp"

namespace kestrine::webconfig {

class SecurityHandler final : public http::Admission {
 public:
  // Null `auth` asks no credential, null `limiter` limits nothing.
  SecurityHandler(std::shared_ptr<BasicAuth> auth, std::shared_ptr<ratelimit::RateLimiter> limiter,
                  http::HeaderList headers);

  // 401 for a missing or malformed credential; kCheck for one that only
  // bcrypt can judge; else the rate limit: 429 when spent.
  Verdict Admit(http::ResponseWriter& w, const http::HttpRequest& r) override;
  // bcrypt: 401 for a wrong credential.
  Verdict Check(http::ResponseWriter& w, const http::HttpRequest& r) override;
  // The rate limit, on the event loop like Admit's.
  Verdict AfterCheck(http::ResponseWriter& w, const http::HttpRequest& r) override;
  const http::HeaderList& Headers() const override { return headers_; }

  const std::shared_ptr<BasicAuth>& Auth() const { return auth_; }
  const std::shared_ptr<ratelimit::RateLimiter>& Limiter() const { return limiter_; }

 private:
  Verdict limit(http::ResponseWriter& w);

  const std::shared_ptr<BasicAuth> auth_;
  const std::shared_ptr<ratelimit::RateLimiter> limiter_;
  const http::HeaderList headers_;
};

}  // namespace kestrine::webconfig
