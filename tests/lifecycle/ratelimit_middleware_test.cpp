/*
 * Checks what a refusal looks like to the client and to the caller. runOnce() builds a request
 * around a RecordingWriter, calls the middleware directly and hands back the request's error,
 * while the writer shows whether a reply was sent. The last test drives Request::Fail by itself,
 * with an empty chain.
 */
#include "lifecycle/ratelimit_middleware.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "http/middleware.hpp"
#include "support/recording_writer.hpp"
#include "ratelimit/rate_limiter.hpp"

namespace kestrine::lifecycle {
namespace {

using http::HandlerFunc;
using http::HttpRequest;
using http::NewRequest;
using http::Request;
using support::MakeRequest;
using support::RecordingWriter;

// Runs one request through the middleware alone; returns its error.
kestrine::Error runOnce(const HandlerFunc& middleware, RecordingWriter& w) {
  const HttpRequest r = MakeRequest("GET", "/metrics");
  const std::vector<HandlerFunc> chain{middleware};
  Request req = NewRequest(w, r, chain);
  middleware(req);
  return req.error;
}

TEST(RatelimitMiddlewareTest, PassesWhileTokensLastThenAnswers429) {
  // Two tokens admit i = 0 and i = 1 and leave none for the third request; Tick() then makes room
  // for one more, so the test need not wait out a real second.
  auto limiter = *ratelimit::NewManualRateLimiter(util::Duration::Seconds(1), 2);
  HandlerFunc middleware = Ratelimit(limiter);

  for (int i = 0; i < 2; ++i) {
    RecordingWriter w;
    EXPECT_FALSE(runOnce(middleware, w));
    EXPECT_FALSE(w.Touched()) << "an admitted request must be left to the rest of the chain";
  }

  RecordingWriter refused;
  EXPECT_TRUE(runOnce(middleware, refused).Is(ratelimit::ErrRateLimited));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Content-Type"), "text/html");
  EXPECT_EQ(refused.body, "rate limited");

  limiter->Tick();
  RecordingWriter again;
  EXPECT_FALSE(runOnce(middleware, again));
  EXPECT_FALSE(again.Touched());
}

TEST(RatelimitMiddlewareTest, NullLimiterLimitsNothing) {
  HandlerFunc middleware = Ratelimit(nullptr);
  RecordingWriter w;
  EXPECT_FALSE(runOnce(middleware, w));
  EXPECT_FALSE(w.Touched());
}

TEST(RequestFailTest, RepliesOnlyWithAnErrorAndOnlyOnce) {
  RecordingWriter w;
  const HttpRequest r = MakeRequest("GET", "/metrics");
  const std::vector<HandlerFunc> chain;
  Request req = NewRequest(w, r, chain);
  EXPECT_FALSE(req.error);

  req.Fail(500);
  EXPECT_FALSE(w.Touched());

  req.error = kestrine::Error::New("no <b>entry</b>");
  // The first call with an error set sends 403; the next finds a reply already sent, so the status
  // stays 403 and does not become 429.
  req.Fail(403);
  req.Fail(429);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.Header("Content-Type"), "text/html");
  EXPECT_EQ(w.body, "no <b>entry</b>");
}

}  // namespace
}  // namespace kestrine::lifecycle
