#include "webconfig/server_security.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/recording_writer.hpp"
#include "webconfig/security_handler.hpp"

namespace kestrine::webconfig {
namespace {

using http::Admission;

// "prometheus" / "s3cret" at cost 4.
constexpr const char* kUserHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";
constexpr const char* kUserCredential = "Basic cHJvbWV0aGV1czpzM2NyZXQ=";  // prometheus:s3cret

WebSecurity web(std::int64_t burst, util::Duration interval = util::Duration::Seconds(60)) {
  WebSecurity w;
  w.config.users = {{"prometheus", kUserHash}};
  w.auth = std::make_shared<BasicAuth>(w.config.users);
  w.config.rateLimit = {interval, burst};
  return w;
}

const SecurityHandler& handler(const http::ServerSecurity& s) {
  return dynamic_cast<const SecurityHandler&>(*s.admission);
}

Admission::Verdict admit(const http::ServerSecurity& s) {
  support::RecordingWriter w;
  http::HttpRequest r = support::MakeRequest("GET", "/metrics");
  r.headers.emplace_back("Authorization", kUserCredential);
  return s.admission->Admit(w, r);
}

// A reload keeps what the server has learnt while the settings it came
// from stay: the cached credential and the bucket with its tokens.
TEST(ServerSecurityTest, AReloadKeepsTheCacheAndAnUnchangedBucket) {
  Result<http::ServerSecurity> first = NewServerSecurity(web(2), "/w.yml");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(handler(*first).Auth()->Check(kUserCredential));
  EXPECT_EQ(admit(*first), Admission::Verdict::kPass);  // cached; one token of two spent

  Result<http::ServerSecurity> same = NewServerSecurity(web(2), "/w.yml", &*first);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(handler(*same).Limiter(), handler(*first).Limiter());
  EXPECT_EQ(admit(*same), Admission::Verdict::kPass);      // no bcrypt: still cached
  EXPECT_EQ(admit(*same), Admission::Verdict::kAnswered);  // the bucket did not refill

  Result<http::ServerSecurity> resized = NewServerSecurity(web(3), "/w.yml", &*same);
  ASSERT_TRUE(resized.ok());
  EXPECT_NE(handler(*resized).Limiter(), handler(*same).Limiter());
  EXPECT_EQ(handler(*resized).Limiter()->Available(), 3);
  EXPECT_EQ(admit(*resized), Admission::Verdict::kPass);

  Result<http::ServerSecurity> fresh = NewServerSecurity(web(3), "/w.yml");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(admit(*fresh), Admission::Verdict::kCheck);  // a start knows no credential
}

TEST(ServerSecurityTest, ABadRateLimitNamesTheFile) {
  Result<http::ServerSecurity> s = NewServerSecurity(web(0), "/w.yml");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "/w.yml: rate_limit: limit must be greater than zero");
}

}  // namespace
}  // namespace kestrine::webconfig
