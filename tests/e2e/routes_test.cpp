// The routes of the HTTP service, through the real binary.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = FreePort();
    k_ = StartListening(port_, BasicConfig(port_, "/var/log/routes.log"));
  }
  static void TearDownTestSuite() {
    Stop(*k_);
    k_.reset();
  }
  static std::unique_ptr<Kestrine> k_;
  static int port_;
};
std::unique_ptr<Kestrine> Routes::k_;
int Routes::port_ = 0;

constexpr const char* kHealthBody = R"({"status":"ok","message":"kestrine is running normally."})"
                                    "\n";

TEST_F(Routes, HealthzAnswersEveryMethod) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    HttpResponse r = Request(port_, method, "/healthz");
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << method;
    EXPECT_EQ(r.body, kHealthBody) << method;
  }
  HttpResponse head = Request(port_, "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "application/json");
  EXPECT_EQ(head.body, "");
}

TEST_F(Routes, UnknownPathsGetNotFound) {
  for (const char* path : {"/nope", "/healthz/", "/metrics/", "/index.html"}) {
    HttpResponse r = Get(port_, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << path;
  }
}

TEST_F(Routes, NonCanonicalPathsRedirect) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"//healthz", "/healthz"},
      {"/a/../healthz", "/healthz"},
      {"/./metrics", "/metrics"},
  };
  for (const auto& c : cases) {
    HttpResponse r = Get(port_, c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.Header("Location"), c.location) << c.target;
  }
}

TEST_F(Routes, MetricsAnswersInTextFormat) {
  HttpResponse r = Get(port_, "/metrics");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_FALSE(r.HasHeader("Content-Encoding"));
  EXPECT_THAT(r.body, HasSubstr("# TYPE volume_bytes_total gauge\n"));
}

TEST_F(Routes, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::string two = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string raw = RawExchange(port_, two);
  size_t first = raw.find("HTTP/1.1 200");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(raw.find("HTTP/1.1 200", first + 1), std::string::npos) << raw;
}

}  // namespace
}  // namespace kestrine::e2e
