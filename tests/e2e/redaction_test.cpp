// A scrape URI's password never shows in the clear: not in the start-up
// warning about a rejected URI, not in the log file, not in a rejection of
// the command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kSecret = "s3cret-Pw";

TEST(Redaction, RejectedScrapeUriShowsNoPassword) {
  Kestrine k;
  const int port = FreePort();
  k.WriteConfig("port: " + std::to_string(port) + "\naddress: 127.0.0.1\nscrape_uri: http://ok/m\n"
                "monitor_volumes: []\nlog:\n  log_path: " + k.LogPath() + "\n");
  const std::string uri = std::string("https://admin:") + kSecret + "@host:port/metrics";
  k.Start({"--scrape_uri", uri});
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  EXPECT_EQ(Stop(k), 0);
  EXPECT_THAT(k.Stderr(), HasSubstr("level=warning msg=\"Invalid scrape uri: invalid URI format: parse "
                                    "\\\"https://admin:xxxxx@host:port/metrics\\\": invalid port \\\":port\\\" "
                                    "after host\"\n"));
  EXPECT_THAT(k.Stderr(), Not(HasSubstr(kSecret)));
  EXPECT_THAT(k.Stdout(), Not(HasSubstr(kSecret)));
  EXPECT_THAT(k.Log(), HasSubstr("Exit exporter server completed"));
  EXPECT_THAT(k.Log(), Not(HasSubstr(kSecret)));

  // The same URI without its option is a stray word.
  EXPECT_EQ(k.Run({std::string("https://admin:") + kSecret + "@host/m"}), 1);
  EXPECT_THAT(k.Stderr(), HasSubstr("kestrine: error: unexpected https://admin:xxxxx@host/m, try --help\n"));
  EXPECT_THAT(k.Stderr(), Not(HasSubstr(kSecret)));
}

}  // namespace
}  // namespace kestrine::e2e
