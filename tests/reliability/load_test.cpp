// The real binary under load on loopback: many keep-alive scrapers, clients
// that stall half-way through a request, running out of descriptors, and a
// stop by signal in the middle of it all. Each test is bounded in time.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "reliability/load_client.hpp"
#include "support/process_probe.hpp"
#include "support/socket.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;
using e2e::Kestrine;
using ::testing::HasSubstr;

const std::vector<Volume> kRoot = {{"root", "/"}};
// The README promises at most 4 MB idle and 8 MB at the peak under 50
// connections (decimal units) for the static release binary; this build maps
// shared libraries (libstdc++, OpenSSL) the static one does not, so its idle
// figure is higher and the test holds the promised growth instead, plus what
// each of the 500 connections here (ten times the promise's) spends on the
// timer that bounds every phase of its session: about 1 KB, measured.
constexpr long kPeakGrowthBytes = 8'000'000 - 4'000'000 + 500 * 1'000;
const std::string kHalfRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/pl";

// Starts the binary with one volume, "/", and waits for it to listen.
void StartService(Kestrine& k, int port) {
  k.WriteConfig(e2e::BasicConfig(port, k.LogPath()));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
}

TEST(LoadTest, FiveHundredKeepAliveScrapersForTenSeconds) {
  RaiseOwnOpenFileLimit();
  Kestrine k;
  const int port = e2e::FreePort();
  ASSERT_NO_FATAL_FAILURE(StartService(k, port));
  ASSERT_EQ(CheckExposition(e2e::Get(port, "/metrics").body, kRoot), "");  // warm up

  LoadSpec plan;
  plan.port = port;
  plan.connections = 500;
  plan.duration = 10s;
  plan.request = ScrapeRequest();
  plan.check = ScrapeCheck(kRoot);
  RssWatch rss(k.Pid());
  const double cpuBefore = CpuSeconds(k.Pid()).value_or(0);
  LoadReport r = RunLoad(plan);
  const double cpu = CpuSeconds(k.Pid()).value_or(0) - cpuBefore;
  rss.Stop();
  const long rssAfter = RssKiB(k.Pid()).value_or(0);
  Report("500 keep-alive scrapers, 10 s", r.Summary() + " server_cpu_s=" + std::to_string(cpu) +
                                              " rss_kib first=" + std::to_string(rss.First()) +
                                              " peak=" + std::to_string(rss.Peak()) +
                                              " after=" + std::to_string(rssAfter));

  EXPECT_EQ(r.peakConnections, 500);
  EXPECT_GT(r.good, 500u);
  EXPECT_EQ(r.bad, 0u) << r.Summary();
  EXPECT_EQ(r.cut, 0u) << r.Summary();
  EXPECT_EQ(r.closedBetween, 0u) << r.Summary();
  EXPECT_EQ(r.connectFailures, 0u) << r.Summary();
  EXPECT_EQ(r.unfinished, 0u) << r.Summary();
  // Ten times the README's 50 connections stay within its growth too
  // (about 3.1 MB here, of the 4.5 MB allowed).
  if (!kSanitized) {
    EXPECT_LE((rss.Peak() - rss.First()) * 1024, kPeakGrowthBytes)
        << "resident size first " << rss.First() << " KiB, at the peak " << rss.Peak() << " KiB";
  }

  // The service is still whole afterwards.
  EXPECT_EQ(e2e::Get(port, "/healthz").status, 200);
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
  EXPECT_EQ(UnexpectedStderr(k.Stderr()), "");
}

TEST(LoadTest, HundredReloadsWhileTwentyClientsScrape) {
  RaiseOwnOpenFileLimit();
  Kestrine k;
  const int port = e2e::FreePort();
  const std::vector<Volume> two = {{"root", "/"}, {"tmp", "/tmp"}};
  const std::string one = e2e::BasicConfig(port, k.LogPath());
  const std::string more = e2e::BasicConfig(port, k.LogPath(), "  - name: tmp\n    path: /tmp\n");
  ASSERT_NO_FATAL_FAILURE(StartService(k, port));

  // Warm: both lists served once, so that what follows compares like with like.
  auto reload = [&](const std::string& config, int n) {
    k.WriteConfig(config);
    k.Signal(SIGHUP);
    return Eventually([&] { return e2e::Count(k.Log(), "Reloaded the configuration") >= static_cast<std::size_t>(n); }, 5s);
  };
  ASSERT_TRUE(reload(more, 1));
  ASSERT_TRUE(reload(one, 2));
  const int fdsBefore = OpenFds(k.Pid()).value_or(0);
  const long rssBefore = RssKiB(k.Pid()).value_or(0);

  LoadSpec plan;
  plan.port = port;
  plan.connections = 20;
  plan.duration = 30s;  // ends early once the reloads are done
  plan.request = ScrapeRequest();
  plan.check = [either = std::vector<std::function<std::string(const Response&)>>{ScrapeCheck(kRoot),
                                                                                    ScrapeCheck(two)}](
                   const Response& r) {
    const std::string first = either[0](r);
    return first.empty() || either[1](r).empty() ? std::string() : first;
  };
  // KESTRINE_RELOADS=1000 for the longer run that the README's figures come from.
  const char* asked = std::getenv("KESTRINE_RELOADS");
  const int reloads = asked != nullptr ? std::max(1, std::atoi(asked)) : 100;
  if (reloads > 100) plan.duration = std::chrono::seconds(reloads / 2);
  std::atomic<bool> reloadsDone{false};
  std::future<LoadReport> load = std::async(std::launch::async, [&] { return RunLoad(plan, &reloadsDone); });
  int reloaded = 2;
  for (int i = 0; i < reloads; ++i) {
    if (!reload(i % 2 == 0 ? more : one, ++reloaded)) break;
  }
  reloadsDone = true;
  const LoadReport r = load.get();
  // The clients have closed; the service notices each close on its own time.
  Eventually([&] { return OpenFds(k.Pid()).value_or(0) <= fdsBefore + 2; }, 5s);
  const int fdsAfter = OpenFds(k.Pid()).value_or(0);
  const long rssAfter = RssKiB(k.Pid()).value_or(0);
  Report(std::to_string(reloads) + " reloads, 20 scrapers", r.Summary() + " reloads=" + std::to_string(reloaded - 2) +
                                         " fds before=" + std::to_string(fdsBefore) + " after=" +
                                         std::to_string(fdsAfter) + " rss_kib before=" + std::to_string(rssBefore) +
                                         " after=" + std::to_string(rssAfter));

  EXPECT_EQ(reloaded - 2, reloads);
  EXPECT_GT(r.good, static_cast<std::uint64_t>(reloads));
  EXPECT_EQ(r.bad, 0u) << r.Summary();
  EXPECT_EQ(r.cut, 0u) << r.Summary();
  EXPECT_EQ(r.connectFailures, 0u) << r.Summary();
  EXPECT_LE(fdsAfter, fdsBefore + 2);
  if (!kSanitized) {
    EXPECT_LE(rssAfter - rssBefore, 1024) << "KiB";
  }
  EXPECT_EQ(e2e::Count(k.Log(), "Reload failed"), 0u);
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

TEST(LoadTest, StalledHalfRequestsDoNotBlockOthers) {
  RaiseOwnOpenFileLimit();
  // Started with a soft limit below the number of stalled clients: the
  // service raises it to the hard limit itself.
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "hard open-file limit too low: " << own.rlim_max;
  Kestrine k;
  const int port = e2e::FreePort();
  rlimit low = own;
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  StartService(k, port);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_FALSE(HasFatalFailure());
  auto lim = OpenFileLimit(k.Pid());
  ASSERT_TRUE(lim);
  EXPECT_EQ(lim->rlim_cur, lim->rlim_max);

  // The start-up probe's connection may still be closing; count from the idle service.
  int baseFds = OpenFds(k.Pid()).value_or(0);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    baseFds = std::min(baseFds, OpenFds(k.Pid()).value_or(baseFds));
  }
  std::vector<int> stalled = OpenStalled(port, 200, kHalfRequest);
  ASSERT_EQ(stalled.size(), 200u);
  EXPECT_TRUE(Eventually([&] { return OpenFds(k.Pid()).value_or(0) >= baseFds + 200; }, 5s))
      << "descriptors: " << OpenFds(k.Pid()).value_or(0);

  // Others are served meanwhile, each on a new connection.
  std::vector<std::uint32_t> latencyUs;
  int failures = 0;
  auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    for (const char* path : {"/healthz", "/metrics", "/"}) {
      e2e::HttpResponse resp = TimedGet(port, path, latencyUs);
      failures += resp.status != 200 || !resp.ok;
    }
  }
  Report("requests beside 200 stalled clients", LatencyFigures(latencyUs));
  EXPECT_EQ(failures, 0);

  // Their descriptors are given back once they go away.
  CloseAll(stalled);
  EXPECT_TRUE(Eventually([&] { return OpenFds(k.Pid()).value_or(0) <= baseFds + 2; }, 5s))
      << "descriptors: " << OpenFds(k.Pid()).value_or(0) << ", before: " << baseFds;
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

TEST(LoadTest, RunningOutOfDescriptorsBacksOffAndRecovers) {
  Kestrine k;
  const int port = e2e::FreePort();
  ASSERT_NO_FATAL_FAILURE(StartService(k, port));
  ASSERT_EQ(e2e::Get(port, "/healthz").status, 200);

  // Leave the service room for a few connections only.
  const int fds = OpenFds(k.Pid()).value_or(0);
  ASSERT_GT(fds, 0);
  const auto saved = OpenFileLimit(k.Pid());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(SetOpenFileLimit(k.Pid(), static_cast<rlim_t>(fds + 8), saved->rlim_max));
  std::vector<int> stalled = OpenStalled(port, 40, kHalfRequest);
  ASSERT_EQ(stalled.size(), 40u);  // the kernel completes them; accept cannot take them

  const double cpuBefore = CpuSeconds(k.Pid()).value_or(0);
  std::this_thread::sleep_for(3s);
  const double cpu = CpuSeconds(k.Pid()).value_or(0) - cpuBefore;
  const int acceptErrors = CountLines(k.Log(), "http: Accept error: too many open files; retrying in");
  Report("accept out of descriptors for 3 s",
         "accept_errors_logged=" + std::to_string(acceptErrors) + " server_cpu_s=" + std::to_string(cpu));
  // Doubling pauses from 5 ms up to 1 s give about ten attempts in 3 s; a
  // loop that retried at once would log thousands.
  EXPECT_GE(acceptErrors, 3);
  EXPECT_LE(acceptErrors, 20);
  EXPECT_THAT(k.Log(), HasSubstr("retrying in 1s"));

  // Descriptors come back: the waiting connections and new ones are served.
  CloseAll(stalled);
  ASSERT_TRUE(SetOpenFileLimit(k.Pid(), saved->rlim_cur, saved->rlim_max));
  e2e::HttpResponse resp = e2e::Get(port, "/healthz");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(CheckExposition(e2e::Get(port, "/metrics").body, kRoot), "");
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

struct StopCase {
  const char* name;
  int stalled;               // half requests held open over the stop
  const char* shutdownLine;  // the outcome of the graceful shutdown in the log
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopUnderLoad : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopUnderLoad, SigtermEndsWithStatusZeroWithinTheDeadline) {
  RaiseOwnOpenFileLimit();
  Kestrine k;
  const int port = e2e::FreePort();
  ASSERT_NO_FATAL_FAILURE(StartService(k, port));
  std::vector<int> stalled = OpenStalled(port, GetParam().stalled, kHalfRequest);

  LoadSpec plan;
  plan.port = port;
  plan.connections = 200;
  plan.duration = 15s;  // cut short by the stop
  plan.drain = 3s;
  plan.request = ScrapeRequest();
  plan.check = ScrapeCheck(kRoot);
  std::atomic<bool> stop{false};
  auto load = std::async(std::launch::async, [&] { return RunLoad(plan, &stop); });

  std::this_thread::sleep_for(2s);
  const auto signalled = std::chrono::steady_clock::now();
  k.Signal(SIGTERM);
  std::optional<int> status = k.Wait(10s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  stop = true;
  LoadReport r = load.get();
  CloseAll(stalled);
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  Report(std::string("SIGTERM under load, ") + GetParam().name,
         "exit_ms=" + std::to_string(ms) + " " + r.Summary());

  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_EQ(*status, 0) << k.Stderr();
  // One second for the graceful shutdown, and some slack for a loaded machine.
  EXPECT_LT(ms, 2500);
  // Every response that arrived whole is well formed; the rest were cut
  // when the connection closed, and no client was left hanging.
  EXPECT_GT(r.good, 0u);
  EXPECT_EQ(r.bad, 0u) << r.Summary();
  EXPECT_EQ(r.unfinished, 0u) << r.Summary();
  EXPECT_TRUE(InOrder(k.Log(), {"service received signal: terminated", "Stopping Server", "Shutting down server...",
                                GetParam().shutdownLine, "Exit exporter server completed"}))
      << k.Log();
  EXPECT_EQ(UnexpectedStderr(k.Stderr()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopUnderLoad,
    ::testing::Values(StopCase{"scrapers_only", 0, "Server gracefully stopped"},
                      // Stalled requests never finish: the deadline cuts them.
                      StopCase{"with_stalled_requests", 50, "Server shutdown timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrine::reliability
