// Start, serve and stop the real binary.

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct StopCase {
  int sig;
  const char* name;
};

class SignalStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(SignalStop, StopsGracefullyWithStatusZero) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();

  k.Signal(GetParam().sig);
  std::optional<int> status = k.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << k.Stderr();

  EXPECT_EQ(k.Stdout(), "Listening and serving kestrine on [http://127.0.0.1:" + std::to_string(port) +
                            "]\nShutting down server...");
  EXPECT_TRUE(InOrder(k.Log(), {std::string("service received signal: ") + GetParam().name, "Stopping Server",
                                "Shutting down server...", "Server gracefully stopped",
                                "Exit exporter server completed"}))
      << k.Log();
  EXPECT_THAT(k.Stderr(), Not(HasSubstr("Stopping")));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStop,
                         ::testing::Values(StopCase{SIGTERM, "terminated"}, StopCase{SIGINT, "interrupt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lifecycle, SecondSignalDuringStopNeitherCrashesNorHangs) {
  Kestrine k;
  int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port));
  k.Signal(SIGTERM);
  k.Signal(SIGINT);
  k.Signal(SIGTERM);
  std::optional<int> status = k.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

TEST(Lifecycle, AddressInUseEndsWithStatusOne) {
  int status = -1;
  Kestrine k;
  {
    support::HeldPort blocker;
    ASSERT_GT(blocker.port, 0);
    k.WriteConfig(BasicConfig(blocker.port, k.LogPath()));
    status = k.Run();
  }
  EXPECT_EQ(status, 1);

  // The listener's error once, on the last line of standard error.
  std::vector<std::string> errLines = Lines(k.Stderr());
  ASSERT_FALSE(errLines.empty());
  EXPECT_THAT(errLines.back(), HasSubstr("address already in use"));
  int count = 0;
  for (const auto& l : errLines) count += l == errLines.back();
  EXPECT_EQ(count, 1);

  EXPECT_TRUE(InOrder(k.Log(), {"kestrine sucessfully setup. SetUp running.", "Runing  kestrine",
                                "ListenAndServe Error: ", "Run error: ", "Stopping Server",
                                "Shutting down server...", "Server gracefully stopped",
                                "Exit exporter server completed"}))
      << k.Log();
}

// Standard output or error a pipe whose reader has gone: the writes fail,
// the process lives on, and a stop by signal still runs to its end.
TEST(Lifecycle, ClosedStandardStreamsDoNotEndTheProcess) {
  for (const char* fd : {"1", "2"}) {
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath()));
    // Opening the FIFO read-write first lets the write end open at once;
    // closing that reader leaves the stream a pipe nobody reads.
    k.SetNamespaceSetup(std::string("mkfifo broken && exec 3<>broken && exec ") + fd + ">broken && exec 3<&-");
    k.Start();
    ASSERT_TRUE(k.WaitListening(port)) << "fd " << fd;
    k.Signal(SIGTERM);
    std::optional<int> status = k.Wait();
    ASSERT_TRUE(status.has_value()) << "fd " << fd;
    EXPECT_EQ(*status, 0) << "fd " << fd;
    EXPECT_TRUE(InOrder(k.Log(), {"service received signal: terminated", "Stopping Server", "Shutting down server...",
                                  "Server gracefully stopped", "Exit exporter server completed"}))
        << "fd " << fd << "\n"
        << k.Log();
    // The stream really went to the pipe, not to the harness's file.
    EXPECT_EQ(std::string(fd) == "1" ? k.Stdout() : k.Stderr(), "") << "fd " << fd;
  }
}

TEST(Lifecycle, DefaultListenAddress) {
  PrivateNetwork net;
  ASSERT_EQ(net.Error(), "");

  Kestrine k;
  k.WriteConfig("log:\n  log_path: " + k.LogPath() + "\nmonitor_volumes: []\n");
  k.Start();
  ASSERT_TRUE(k.WaitListening(8080)) << k.Stderr();
  EXPECT_EQ(Get(8080, "/healthz").status, 200);
  EXPECT_EQ(k.Stdout(), "Listening and serving kestrine on [http://127.0.0.1:8080]\n");
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

TEST(Lifecycle, UnusableMetricsPathStopsStartUp) {
  for (const char* path : {"metrics", "/healthz", "/"}) {
    Kestrine k;
    int port = FreePort();
    k.WriteConfig(BasicConfig(port, k.LogPath(), std::string("metricsPath: \"") + path + "\"\n"));
    EXPECT_EQ(k.Run(), 1) << path;
    // Logged twice into the log file, then the bare error as the last line of standard error.
    std::string log = k.Log();
    size_t first = log.find("SetUp error: ");
    ASSERT_NE(first, std::string::npos) << path;
    EXPECT_NE(log.find("SetUp error: ", first + 1), std::string::npos) << path;
    std::vector<std::string> errLines = Lines(k.Stderr());
    ASSERT_FALSE(errLines.empty());
    EXPECT_THAT(errLines.back(), HasSubstr(std::string("\"") + path + "\"")) << path;
  }
}

}  // namespace
}  // namespace kestrine::e2e
