/*
 * Sends requests through a SecurityHandler that has one user, a bucket of one token and one
 * response header. Admit answers at once or asks for Check; after a Check that passes, AfterCheck
 * applies the rate limit. The requests share the handler, so a cached credential and a spent token
 * carry over from one to the next.
 */
#include "webconfig/security_handler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/recording_writer.hpp"
#include "ratelimit/rate_limiter.hpp"

namespace kestrine::webconfig {
namespace {

using http::Admission;
using support::MakeRequest;
using support::RecordingWriter;

// "prometheus" / "s3cret" at cost 4.
constexpr const char* kPrometheusHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";
constexpr const char* kGoodCredential = "Basic cHJvbWV0aGV1czpzM2NyZXQ=";   // prometheus:s3cret
constexpr const char* kWrongCredential = "Basic cHJvbWV0aGV1czp3cm9uZw==";  // prometheus:wrong

// A null value leaves the header out altogether, which is not the same as sending it empty.
http::HttpRequest requestWithAuth(const char* value) {
  http::HttpRequest r = MakeRequest("GET", "/metrics");
  if (value != nullptr) r.headers.emplace_back("Authorization", value);
  return r;
}

// The credential comes before the rate limit: requests that fail it, or
// wait for bcrypt, spend no token of those that pass.
TEST(SecurityHandlerTest, CredentialFirstThenTheRateLimit) {
  // This limiter is refilled by hand with Tick, so the 429 below does not depend on how long
  // bcrypt takes.
  auto limiter = *ratelimit::NewManualRateLimiter(util::Duration::Seconds(1), 1);
  SecurityHandler h(std::make_shared<BasicAuth>(std::vector<BasicAuthUser>{{"prometheus", kPrometheusHash}}), limiter,
                    {{"X-Frame-Options", "deny"}});
  struct Case {
    const char* name;
    const char* authorization;
    Admission::Verdict admit;
    Admission::Verdict check;  // after kCheck
    int status;                // 0: passed on
  };
  // The order matters: the fourth row caches the credential and takes the only token, and the
  // fifth needs both to have happened. The three refusals before them must leave that token alone.
  const Case cases[] = {
      {"none", nullptr, Admission::Verdict::kAnswered, {}, 401},
      {"malformed", "Bearer x", Admission::Verdict::kAnswered, {}, 401},
      {"wrong password", kWrongCredential, Admission::Verdict::kCheck, Admission::Verdict::kAnswered, 401},
      {"good, not cached yet", kGoodCredential, Admission::Verdict::kCheck, Admission::Verdict::kPass, 0},  // the token
      {"good, cached, no token left", kGoodCredential, Admission::Verdict::kAnswered, {}, 429},
  };
  for (const Case& c : cases) {
    RecordingWriter w;
    const http::HttpRequest r = requestWithAuth(c.authorization);
    const Admission::Verdict admitted = h.Admit(w, r);
    ASSERT_EQ(admitted, c.admit) << c.name;
    if (admitted == Admission::Verdict::kCheck) {
      // bcrypt on its thread, then the rate limit back on the loop.
      const Admission::Verdict checked = h.Check(w, r);
      // AfterCheck runs only for a credential that passed; otherwise the request is already
      // answered and the verdict of Check stands.
      EXPECT_EQ(checked == Admission::Verdict::kPass ? h.AfterCheck(w, r) : checked, c.check) << c.name;
    }
    EXPECT_EQ(w.status, c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.Header("WWW-Authenticate"), "Basic") << c.name;
    }
  }
  limiter->Tick();
  RecordingWriter w;
  // The new token is enough: the credential is still cached, so Admit passes it without a Check.
  EXPECT_EQ(h.Admit(w, requestWithAuth(kGoodCredential)), Admission::Verdict::kPass);
  EXPECT_EQ(h.Headers(), (http::HeaderList{{"X-Frame-Options", "deny"}}));
}

}  // namespace
}  // namespace kestrine::webconfig
