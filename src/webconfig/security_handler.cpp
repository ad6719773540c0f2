/*
 * Decides whether a request goes on, looking at credentials first and the rate limit second. Admit
 * settles what needs no bcrypt; when it returns kCheck, Check does the costly comparison and
 * AfterCheck then applies the limit that Admit left out. A null auth_ or limiter_ switches its
 * step off, and kAnswered means that the reply has been given.
 */
#include "webconfig/security_handler.hpp"

#include <utility>

namespace kestrine::webconfig {

namespace {

void unauthorized(http::ResponseWriter& w) {
  w.SetHeader("WWW-Authenticate", BasicAuth::kChallenge);
  http::Error(w, "Unauthorized", 401);
}

}  // namespace

SecurityHandler::SecurityHandler(std::shared_ptr<BasicAuth> auth, std::shared_ptr<ratelimit::RateLimiter> limiter,
                                 http::HeaderList headers)
    : auth_(std::move(auth)), limiter_(std::move(limiter)), headers_(std::move(headers)) {}

http::Admission::Verdict SecurityHandler::Admit(http::ResponseWriter& w, const http::HttpRequest& r) {
  if (auth_) {
    switch (auth_->Quick(r.Header("Authorization"))) {
      case BasicAuth::Decision::Allow:
        break;
      case BasicAuth::Decision::Deny:
        unauthorized(w);
        return Verdict::kAnswered;
      case BasicAuth::Decision::Verify:
        // Returns before limit(), because AfterCheck calls it; doing both would count one request
        // twice.
        return Verdict::kCheck;
    }
  }
  return limit(w);
}

http::Admission::Verdict SecurityHandler::Check(http::ResponseWriter& w, const http::HttpRequest& r) {
  if (auth_ && !auth_->Check(r.Header("Authorization"))) {
    unauthorized(w);
    return Verdict::kAnswered;
  }
  return Verdict::kPass;
}

http::Admission::Verdict SecurityHandler::AfterCheck(http::ResponseWriter& w, const http::HttpRequest& /*r*/) {
  return limit(w);
}

http::Admission::Verdict SecurityHandler::limit(http::ResponseWriter& w) {
  // Get() returning true means the request is over the limit.
  if (limiter_ && limiter_->Get()) {
    http::Error(w, "Too Many Requests", 429);
    return Verdict::kAnswered;
  }
  return Verdict::kPass;
}

}  // namespace kestrine::webconfig
