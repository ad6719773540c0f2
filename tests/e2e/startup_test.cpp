// The start-up sequence, the command line and the pages, through the real binary.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Starts with `args`, waits until it listens, stops it with SIGTERM.
struct Served {
  int status;
  std::string out, err, log;
};
Served Serve(Kestrine& k, int port, const std::vector<std::string>& args,
             const std::function<void()>& whileRunning = {}) {
  k.Start(args);
  bool up = k.WaitListening(port);
  EXPECT_TRUE(up) << k.Stderr();
  if (up && whileRunning) whileRunning();
  k.Signal(SIGTERM);
  auto st = k.Wait();
  return {st.value_or(-1), k.Stdout(), k.Stderr(), k.Log()};
}

TEST(CommandLine, HelpAndRejections) {
  Kestrine k;
  k.WriteConfig("monitor_volumes: []\n");
  EXPECT_EQ(k.Run({"-h"}, {"COLUMNS=80"}), 0);
  EXPECT_THAT(k.Stderr(), StartsWith("level=info msg=\"kestrine version: 1.0.0\\n\"\nusage: kestrine [<flags>]\n"));
  EXPECT_THAT(k.Stderr(), HasSubstr("      --use_ratelimit           use rate limit\n\n"));
  EXPECT_THAT(k.Stderr(), Not(HasSubstr("config file")));

  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--port", "9100"}, "kestrine: error: unknown long flag '--port', try --help"},
      {{"--config"}, "kestrine: error: expected argument for flag '--config', try --help"},
      {{"serve"}, "kestrine: error: unexpected serve, try --help"},
      {{"--help", "--port", "1"}, "kestrine: error: unknown long flag '--port', try --help"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k.Run(c.args), 1) << c.line;
    EXPECT_THAT(k.Stderr(), EndsWith(std::string(c.line) + "\n"));
  }
  EXPECT_EQ(k.Run({"--help-man"}), 0);
  EXPECT_THAT(k.Stdout(), StartsWith(".TH kestrine 1  \"\"\n"));
}

TEST(StartUp, ScrapeUriChecksAndOverride) {
  {
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath(), "scrape_uri: http://configured/\n"));
    Served s = Serve(k, port, {"--scrape_uri", "ftp://x/metrics", "--insecure"});
    EXPECT_EQ(s.status, 0);
    EXPECT_THAT(s.err, HasSubstr("level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"\n"
                                 "level=warning msg=\"Use default scrape uri: \"\n"
                                 "level=warning msg=\"Insecure mode enabled, this is not recommended for "
                                 "production use.\"\n"
                                 "level=info msg=\"Loaded config file from: "));
    EXPECT_THAT(s.log, Not(HasSubstr("Using command-line parameters")));
  }
  {
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath()));
    Served s = Serve(k, port, {"-s", "HTTPS://example.org/metrics"});
    EXPECT_THAT(s.err, Not(HasSubstr("Invalid scrape uri")));
    EXPECT_THAT(s.log, HasSubstr("Using command-line parameters to override configuration parameters"));
  }
  {
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath()));
    Served s = Serve(k, port, {"--scrape_uri=localhost"});
    EXPECT_THAT(s.err, HasSubstr("Invalid scrape uri: "));
  }
}

TEST(StartUp, BadMaxSizeStopsBeforeTheLogFile) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath(), "log:\n  max_size: 10XB\n  log_path: " + k.LogPath() + "\n"));
  EXPECT_EQ(k.Run(), 1);
  EXPECT_EQ(k.Stdout(), "");
  EXPECT_EQ(k.Log(), "");
  std::string err = k.Stderr();
  EXPECT_THAT(err, HasSubstr("level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n"));
  EXPECT_EQ(Count(err, "SetUp error: unhandled size name: xb"), 2u);
  EXPECT_THAT(err, EndsWith("\"\nunhandled size name: xb\n"));
}

TEST(StartUp, EmptyConfigFileRunsOnDefaults) {
  PrivateNetwork net;
  ASSERT_EQ(net.Error(), "");
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  k.WriteFile("empty.yaml", "");
  // The log path is the default one under the test's /var/log.
  Served s = Serve(k, 8080, {"--config", k.Dir() + "/empty.yaml"});
  std::string log = ReadFile(k.DefaultLogPath());
  EXPECT_THAT(log, HasSubstr("Failed to unpack config: EOF"));
  EXPECT_THAT(log, HasSubstr("Use default config"));
  EXPECT_THAT(s.err, HasSubstr("CommonConfig file loaded"));
}

TEST(StartUp, MissingConfigFileLogsAndRunsOnDefaults) {
  PrivateNetwork net;
  ASSERT_EQ(net.Error(), "");
  Kestrine k;
  k.WriteConfig("monitor_volumes: []\n");
  Served s = Serve(k, 8080, {"-c", k.Dir() + "/none.yaml"});
  EXPECT_THAT(s.err, HasSubstr("level=error msg=\"Failed to read config file: open " + k.Dir() +
                               "/none.yaml: no such file or directory\"\nlevel=info msg=\"Use default config\"\n"));
  std::string log = ReadFile(k.DefaultLogPath());
  EXPECT_THAT(log, HasSubstr(k.Dir() + "/none.yaml file not found"));
  EXPECT_THAT(log, HasSubstr("[DEBUG]"));
}

TEST(RateLimit, OnlyTheMetricsPathIsLimited) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  Served s = Serve(k, port, {"--use_ratelimit", "--rate_limit_size=3", "--rate_limit_interval=1h"}, [&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(port, "/metrics").status, 200);
    HttpResponse refused = Get(port, "/metrics");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "rate limited");
    EXPECT_EQ(refused.Header("Content-Type"), "text/html");
    for (const char* path : {"/healthz", "/", "/favicon.ico"}) EXPECT_EQ(Get(port, path).status, 200) << path;
  });
  EXPECT_EQ(s.status, 0);
  EXPECT_THAT(s.log, HasSubstr("ratelimit middleware init\n"));
  EXPECT_THAT(s.log, HasSubstr("ratelimit middleware init rateLimitInterval: 1h0m0s, rateLimitSize: 3\n"));
}

TEST(RateLimit, BadLimitStopsTheStart) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  EXPECT_EQ(k.Run({"--use_ratelimit", "--rate_limit_size=0", "--rate_limit_interval=-1s"}), 1);
  EXPECT_THAT(k.Log(), HasSubstr("ratelimit middleware init error: limit must be greater than zero"));
  EXPECT_THAT(k.Stderr(), EndsWith("\nlimit must be greater than zero\n"));
}

TEST(Pages, LandingPageLinksTheConfiguredPaths) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath(), "metricsPath: /stats/\n"));
  Serve(k, port, {}, [&] {
    HttpResponse page = Get(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_THAT(page.body, HasSubstr("<h1>kestrine</h1>"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/stats/\""));
    EXPECT_THAT(page.body, HasSubstr("href=\"/healthz\""));
    EXPECT_THAT(page.body, HasSubstr("Version: 1.0.0"));

    EXPECT_EQ(Get(port, "/stats/").status, 200);
    EXPECT_EQ(Get(port, "/stats/deeper").status, 200);
    HttpResponse redirect = Get(port, "/stats");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.Header("Location"), "/stats/");
    EXPECT_EQ(Get(port, "/metrics").status, 404);

    HttpResponse icon = Request(port, "POST", "/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.Header("Content-Type"), "image/x-icon");
    EXPECT_EQ(icon.body.size(), 4286u);
  });
}

}  // namespace
}  // namespace kestrine::e2e
