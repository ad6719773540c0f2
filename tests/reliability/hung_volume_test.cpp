// A volume whose statfs hangs (a FUSE file system of the test's own, mounted
// in the service's private mount namespace): only the scrapes wait for it.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <future>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "reliability/load_client.hpp"
#include "support/process_probe.hpp"
#include "support/socket.hpp"
#include "support/wait.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class HungVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }

  // Mounts the hung file system and starts the service with `extraConfig`
  // at the top of its volume list file, `entries` entries on the hung file
  // system (after the root volume or, with `hungFirst`, before it) and the
  // command-line options `args`; `extraSetup` runs in its namespace first.
  void Start(const std::string& extraConfig, int entries = 1, const std::string& extraSetup = "",
             const std::vector<std::string>& args = {}, bool hungFirst = false) {
#ifndef KESTRINE_SLOW_STATFS_FS
    GTEST_SKIP() << "built without libfuse3";
#else
    if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    state_ = k_.Dir() + "/fs-state";
    mnt_ = k_.Dir() + "/mnt";
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(mnt_);
    // The file system lives as long as the test at most; the service starts
    // once it is mounted.
    k_.SetNamespaceSetup(std::string("\"") + KESTRINE_SLOW_STATFS_FS + "\" \"" + mnt_ + "\" \"" + state_ +
                         "\" 60 & i=0; while [ ! -e \"" + state_ + "/ready\" ] && [ $i -lt 500 ]; do sleep 0.01; "
                         "i=$((i+1)); done; [ -e \"" + state_ + "/ready\" ] || exit 98\n" + extraSetup);
    port_ = e2e::FreePort();
    std::string list;
    for (int i = 0; i < entries; ++i) {
      list += "  - name: hung" + (i > 0 ? std::to_string(i) : std::string()) + "\n    path: " + mnt_ + "\n";
    }
    k_.WriteConfig(extraConfig + (hungFirst ? HungFirst(list) : e2e::BasicConfig(port_, k_.LogPath(), list)));
    k_.Start(args);
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
    fsPid_ = std::atoi(e2e::ReadFile(state_ + "/ready").c_str());
    ASSERT_GT(fsPid_, 0);
#endif
  }

  // The volume list with `hung` (its entries) before the root volume.
  std::string HungFirst(const std::string& hung, const std::string& after = "") const {
    const std::string base = e2e::BasicConfig(port_, k_.LogPath(), "");
    return base.substr(0, base.find("  - name: root")) + hung + "  - name: root\n    path: /\n" + after;
  }

  void TearDown() override {
    Release();
    if (fsPid_ > 0) ::kill(fsPid_, SIGKILL);
  }

  // Times statfs has been entered.
  size_t StatfsCalls() const { return e2e::ReadFile(state_ + "/calls").size(); }
  void Release() {
    if (!state_.empty()) std::ofstream(state_ + "/release").put('\n');
  }

  std::future<e2e::HttpResponse> Scrape() {
    return std::async(std::launch::async, [port = port_] { return e2e::Get(port, "/metrics"); });
  }

  // Four scrapers that each give up after a second, sending `headers`, for
  // a while (KESTRINE_HANG_SECONDS, 8 by default); see the test below.
  void AbandonScrapes(const std::string& name, const std::string& headers);

  bool WaitForStatfs() {
    return support::Eventually([&] { return StatfsCalls() > 0; }, 5s);
  }

  e2e::Kestrine k_;
  std::string state_;
  std::string mnt_;
  int port_ = 0;
  pid_t fsPid_ = -1;
};

TEST_F(HungVolumeTest, OnlyScrapesWaitAndAllFinishOnceItAnswers) {
  // More scrapes than the service has workers: the rest queue behind them.
  std::vector<std::future<e2e::HttpResponse>> scrapes;
  for (int i = 0; i < 6; ++i) scrapes.push_back(Scrape());
  ASSERT_TRUE(WaitForStatfs());

  std::vector<std::uint32_t> latencyUs;
  auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    for (const char* path : {"/healthz", "/", "/favicon.ico"}) {
      e2e::HttpResponse r = TimedGet(port_, path, latencyUs);
      EXPECT_EQ(r.status, 200) << path;
    }
  }
  Report("other routes during a hung statfs", LatencyFigures(latencyUs));
  // The scrapes are still held.
  for (auto& s : scrapes) EXPECT_EQ(s.wait_for(0s), std::future_status::timeout);

  Release();
  for (auto& s : scrapes) {
    ASSERT_EQ(s.wait_for(10s), std::future_status::ready);
    e2e::HttpResponse r = s.get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(r.body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));
    EXPECT_THAT(r.body, HasSubstr("name=\"root\",path=\"/\"}"));
  }
  EXPECT_EQ(e2e::Get(port_, "/metrics").status, 200);
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

TEST_F(HungVolumeTest, AScrapeWaitingThroughAReloadStillAnswers) {
  auto held = Scrape();
  ASSERT_TRUE(WaitForStatfs());
  // The list loses the hung volume; the scrape that waits keeps the old one.
  k_.WriteConfig(e2e::BasicConfig(port_, k_.LogPath(), "  - name: tmp\n    path: /tmp\n"));
  k_.Signal(SIGHUP);
  ASSERT_TRUE(Eventually([&] { return e2e::Contains(k_.Log(), "Reloaded the configuration"); }, 5s)) << k_.Log();
  EXPECT_THAT(k_.Log(), HasSubstr("removed: [hung " + mnt_ + "]"));
  const e2e::HttpResponse fresh = e2e::Get(port_, "/metrics");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_THAT(fresh.body, HasSubstr("name=\"tmp\""));
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);

  Release();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  const e2e::HttpResponse r = held.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(r.body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

TEST_F(HungVolumeTest, SigtermStopsTheServiceWhileAScrapeHangs) {
  auto held = Scrape();
  ASSERT_TRUE(WaitForStatfs());
  const auto signalled = std::chrono::steady_clock::now();
  k_.Signal(SIGTERM);
  // The stop sequence runs to its end at the deadline...
  const bool stopped = Eventually([&] { return e2e::Contains(k_.Log(), "Exit exporter server completed"); }, 10s);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count();
  Report("SIGTERM with a hung statfs", "stop_sequence_done_ms=" + std::to_string(ms));
  ASSERT_TRUE(stopped) << k_.Log();
  EXPECT_LT(ms, 2500);
  EXPECT_TRUE(InOrder(k_.Log(), {"service received signal: terminated", "Stopping Server",
                                 "Server shutdown timed out", "Exit exporter server completed"}))
      << k_.Log();
  // ... the held scrape is cut there, and nobody can connect any more ...
  ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(held.get().ok);
  int fd = Connect(port_);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
  // ... but the kernel keeps the thread that is inside the file system's
  // statfs, and so the process, until the file system answers.
  Release();
  EXPECT_EQ(k_.Wait(10s), 0);
}

// The way a busy Prometheus keeps trying: four scrapes at a time, each given
// up after a second, for a while. Abandoned scrapes leave no descriptor and
// no thread behind, and the other routes stay quick.
void HungVolumeTest::AbandonScrapes(const std::string& name, const std::string& headers) {
  const pid_t pid = k_.Pid();
  int idleFds = OpenFds(pid).value_or(0);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(10ms);
    idleFds = std::min(idleFds, OpenFds(pid).value_or(idleFds));
  }
  const int idleThreads = Threads(pid).value_or(0);
  const char* env = std::getenv("KESTRINE_HANG_SECONDS");
  const auto length = std::chrono::seconds(env != nullptr ? std::atoi(env) : 8);

  std::atomic<bool> stop{false};
  std::atomic<int> abandoned{0};
  std::vector<std::thread> scrapers;
  for (int i = 0; i < 4; ++i) {
    scrapers.emplace_back([&] {
      while (!stop) {
        int fd = Connect(port_);
        if (fd < 0) continue;
        SendAll(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
        Exchange ex = ReadUntilClose(fd, 1s);
        ::close(fd);
        if (ex.reply.empty()) ++abandoned;
      }
    });
  }
  std::vector<std::uint32_t> healthUs;
  std::vector<std::uint32_t> pageUs;
  int maxFds = 0;
  int maxThreads = 0;
  const auto began = std::chrono::steady_clock::now();
  double slowestAt = 0;
  std::uint32_t slowest = 0;
  const auto until = began + length;
  while (std::chrono::steady_clock::now() < until) {
    for (auto* out : {&healthUs, &pageUs}) {
      const auto start = std::chrono::steady_clock::now();
      e2e::HttpResponse r = TimedGet(port_, out == &healthUs ? "/healthz" : "/", *out);
      if (out->back() > slowest) {
        slowest = out->back();
        slowestAt = std::chrono::duration<double>(start - began).count();
      }
      EXPECT_EQ(r.status, 200);
    }
    maxFds = std::max(maxFds, OpenFds(pid).value_or(0));
    maxThreads = std::max(maxThreads, Threads(pid).value_or(0));
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& t : scrapers) t.join();
  std::this_thread::sleep_for(100ms);
  const int endFds = OpenFds(pid).value_or(0);
  const int endThreads = Threads(pid).value_or(0);
  EXPECT_EQ(StatfsCalls(), 1u) << "a second statfs started on the hung volume";

  Release();
  auto start = std::chrono::steady_clock::now();
  e2e::HttpResponse after = e2e::Get(port_, "/metrics");
  const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(after.status, 200);
  EXPECT_THAT(after.body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));

  LoadReport health, page;
  health.latencyUs = healthUs;
  page.latencyUs = pageUs;
  Report(name,
         "seconds=" + std::to_string(length.count()) + " abandoned=" + std::to_string(abandoned.load()) +
             " fds idle=" + std::to_string(idleFds) + " max=" + std::to_string(maxFds) + " end=" +
             std::to_string(endFds) + " threads idle=" + std::to_string(idleThreads) + " max=" +
             std::to_string(maxThreads) + " end=" + std::to_string(endThreads) + " healthz_ms p50=" +
             std::to_string(health.LatencyMs(50)) + " p99=" + std::to_string(health.LatencyMs(99)) +
             " max=" + std::to_string(health.LatencyMs(100)) +
             " landing_ms p50=" + std::to_string(page.LatencyMs(50)) + " p99=" + std::to_string(page.LatencyMs(99)) +
             " max=" + std::to_string(page.LatencyMs(100)) +
             " first_scrape_after_ms=" + std::to_string(firstMs) + " slowest_at_s=" + std::to_string(slowestAt));
  EXPECT_LE(endFds, idleFds + 8);
  EXPECT_LE(maxThreads, idleThreads + 2);
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

TEST_F(HungVolumeTest, AbandonedScrapesLeaveNothingBehind) {
  AbandonScrapes("hung volume, 4 scrapers with a 1 s timeout", "");
}

// The same with the scrapers' timeout in the header (which they do not keep):
// the scrapes that reach their deadline answer, the others are abandoned.
TEST_F(HungVolumeTest, AbandonedScrapesWithTheHeaderLeaveNothingBehind) {
  AbandonScrapes("hung volume, 4 scrapers with a 1 s timeout, 1.5 s in the header",
                 "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
}

class HungVolumeWithTimeoutTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("volume_timeout: 1s\n"); }
};

// With a time limit a scrape answers during the hang: the hung volume as a
// failed one, the others with their values; the log says so once, and once
// more when the volume answers again.
TEST_F(HungVolumeWithTimeoutTest, ScrapesAnswerInTimeWithTheHungVolumeFailed) {
  std::vector<double> ms;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    e2e::HttpResponse r = e2e::Get(port_, "/metrics");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("volume_bytes_total{fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} 0"));
    EXPECT_THAT(r.body, HasSubstr("volume_percent_used{fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} NaN"));
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_bytes_total\\{fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} [1-9]"));
  }
  Report("scrapes during a hang with volume_timeout 1s",
         "ms first=" + std::to_string(ms[0]) + " second=" + std::to_string(ms[1]) + " third=" + std::to_string(ms[2]));
  EXPECT_EQ(StatfsCalls(), 1u);
  EXPECT_EQ(e2e::Count(k_.Log(), "has not answered for"), 1u) << k_.Log();

  Release();
  EXPECT_TRUE(Eventually([&] { return e2e::Contains(k_.Log(), "answers again after"); }, 5s)) << k_.Log();
  e2e::HttpResponse r = e2e::Get(port_, "/metrics");
  EXPECT_THAT(r.body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}


class HungVolumeRateLimitedTest : public HungVolumeTest {
 protected:
  void SetUp() override {
    Start("", 1, "", {"--use_ratelimit", "--rate_limit_size=1", "--rate_limit_interval=60s"});
  }
};

// The bucket decides as a request is routed: scrapes answered late, at a
// deadline already due while the volume hangs, are refused like any other
// once the one token is spent.
TEST_F(HungVolumeRateLimitedTest, ScrapesAnsweredLateSpendTheBucketToo) {
  constexpr int kScrapes = 100;
  std::vector<std::future<e2e::HttpResponse>> scrapes;
  for (int i = 0; i < kScrapes; ++i) {
    scrapes.push_back(std::async(std::launch::async, [port = port_] {
      return e2e::Get(port, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", "0.001"}});
    }));
  }
  int ok = 0;
  int limited = 0;
  for (auto& f : scrapes) {
    const e2e::HttpResponse r = f.get();
    ok += r.status == 200 ? 1 : 0;
    limited += r.status == 429 ? 1 : 0;
    if (r.status == 429) {
      EXPECT_EQ(r.body, "rate limited");
    }
  }
  Report("--use_ratelimit size 1 per minute, hung volume, 100 scrapes with a deadline already due",
         "200: " + std::to_string(ok) + ", 429: " + std::to_string(limited));
  EXPECT_LE(ok, 1);
  EXPECT_EQ(ok + limited, kScrapes);
  Release();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

class HungVolumeWithDetailsTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("volume_details: true\n"); }
};

// No volume_timeout: a scrape that says how long its scraper waits answers
// in time, the hung volume failed ("timeout") and the others with their
// values; a scrape that does not say still waits for the volume.
TEST_F(HungVolumeWithDetailsTest, TheScrapersTimeoutBoundsTheScrape) {
  std::string ms;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    e2e::HttpResponse r = e2e::Get(port_, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}});
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms += " " + std::to_string(took);
    EXPECT_LT(took, 5000);  // the old behaviour: held until the volume answers
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("volume_error{error=\"timeout\",fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} 1"));
    EXPECT_THAT(r.body, HasSubstr("volume_bytes_total{fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} 0"));
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_error\\{error=\"\",fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} 0"));
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_bytes_total\\{fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} [1-9]"));
  }
  Report("scrapes with a 2 s timeout in the header during a hang", "ms" + ms);
  EXPECT_EQ(StatfsCalls(), 1u);
  EXPECT_EQ(e2e::Count(k_.Log(), "has not answered for"), 1u) << k_.Log();

  auto held = Scrape();
  EXPECT_EQ(held.wait_for(500ms), std::future_status::timeout);
  Release();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  e2e::HttpResponse r = held.get();
  EXPECT_THAT(r.body, HasSubstr("volume_error{error=\"\",fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} 0"));
  EXPECT_THAT(r.body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

class ManyEntriesOnAHungMountTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("volume_timeout: 1s\n", 40); }
};

// Forty entries on one hung mount: the limit bounds each whole scrape, the
// root volume answers throughout, and no entry holds more than one thread.
TEST_F(ManyEntriesOnAHungMountTest, EveryScrapeWithinTheLimit) {
  const pid_t pid = k_.Pid();
  const int idleThreads = Threads(pid).value_or(0);
  std::string ms;
  double slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    e2e::HttpResponse r = e2e::Get(port_, "/metrics");
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms += " " + std::to_string(took);
    slowest = std::max(slowest, took);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(e2e::Count(r.body, "volume_percent_used{fstype=\"unknown\",name=\"hung"), 40u);
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_bytes_total\\{fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} [1-9]"));
  }
  const int threads = Threads(pid).value_or(0);
  Report("40 entries on one hung mount, volume_timeout 1s",
         "ms" + ms + " threads idle=" + std::to_string(idleThreads) + " after=" + std::to_string(threads));
  EXPECT_LT(slowest, 5000);  // each entry in turn took 40 s
  // The six of a service that has scraped (its workers start with the
  // first request), and one worker stuck per entry at most.
  EXPECT_LE(threads, std::max(idleThreads, 6) + 41);
  const std::size_t givenUp = e2e::Count(k_.Log(), "has not answered for");
  EXPECT_GE(givenUp, 1u);
  Release();
  // Every call given up on answers once.
  EXPECT_TRUE(Eventually([&] { return e2e::Count(k_.Log(), "answers again after") == givenUp; }, 10s)) << k_.Log();
  e2e::HttpResponse r = e2e::Get(port_, "/metrics");
  // The file system's own figures (its type is not in the table).
  EXPECT_EQ(e2e::Count(r.body, "\"} 0.8\n"), 40u) << r.body;
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

class HungVolumeAtTheCapTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("", 1, "ulimit -n 128"); }
};

// A hundred plain scrapes held by the hung volume fill the cap (96 at a
// descriptor limit of 128): the oldest make room, so new clients are served
// and a scrape with a deadline answers by it.
TEST_F(HungVolumeAtTheCapTest, NewClientsAreServedBesideAHundredHeldScrapes) {
  auto lim = OpenFileLimit(k_.Pid());
  ASSERT_TRUE(lim);
  ASSERT_EQ(lim->rlim_cur, 128u);
  std::vector<int> held = OpenStalled(port_, 100, ScrapeRequest());
  ASSERT_EQ(held.size(), 100u);
  ASSERT_TRUE(WaitForStatfs());
  std::this_thread::sleep_for(300ms);  // the service has taken them all

  std::vector<std::uint32_t> latencyUs;
  int served = 0;
  for (int i = 0; i < 5; ++i) served += TimedGet(port_, "/healthz", latencyUs).status == 200;
  Report("100 plain scrapes held by a hung volume, limit 128", std::to_string(served) + " of 5 probes served, " +
                                                                  LatencyFigures(latencyUs));
  EXPECT_EQ(served, 5);

  const auto start = std::chrono::steady_clock::now();
  e2e::HttpResponse r = e2e::Get(port_, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", "2"}});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  Report("a scrape with a 2 s timeout beside them", "status=" + std::to_string(r.status) + " ms=" + std::to_string(ms));
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(ms, 5000);  // held until the volume answers, before

  Release();
  CloseAll(held);
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

// The hung volume listed first, with the details: the root volume after it
// must read its value however the scrapes meet the hang.
class HungVolumeListedFirstTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("volume_details: true\n", 1, "", {}, true); }

  // A scrape with the scraper's timeout header: within the timeout, the
  // hung volume failed and the root volume with its value.
  double ExpectRootRead(const std::string& timeout) {
    const auto start = std::chrono::steady_clock::now();
    e2e::HttpResponse r = e2e::Get(port_, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", timeout}});
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, std::stod(timeout) * 1000);
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("volume_error{error=\"timeout\",fstype=\"unknown\",name=\"hung\",path=\"" + mnt_ + "\"} 1"));
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_error\\{error=\"\",fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} 0"));
    EXPECT_THAT(r.body, ::testing::ContainsRegex("volume_bytes_total\\{fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} [1-9]"));
    return ms;
  }
};

TEST_F(HungVolumeListedFirstTest, TheFirstScrapeToMeetTheHangReadsTheOthers) {
  const double first = ExpectRootRead("2");
  const double second = ExpectRootRead("2");
  Report("hung volume first, header 2 s", "ms first=" + std::to_string(first) + " second=" + std::to_string(second));
  EXPECT_EQ(StatfsCalls(), 1u);
  EXPECT_EQ(e2e::Count(k_.Log(), "has not answered for"), 1u) << k_.Log();
  Release();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

// Plain scrapes (no header) hold both workers on the hung volume; a scrape
// with the header waits behind them and is answered at its deadline, the
// root volume read for it meanwhile.
TEST_F(HungVolumeListedFirstTest, AScrapeQueuedBehindHeldWorkersReadsTheOthers) {
  std::vector<std::future<e2e::HttpResponse>> plain;
  for (int i = 0; i < 4; ++i) plain.push_back(Scrape());
  ASSERT_TRUE(WaitForStatfs());
  std::this_thread::sleep_for(200ms);
  std::string ms;
  for (int i = 0; i < 3; ++i) ms += " " + std::to_string(ExpectRootRead("2"));
  Report("4 plain scrapes held, then header 2 s", "ms" + ms);
  for (auto& s : plain) EXPECT_EQ(s.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(StatfsCalls(), 1u);
  Release();
  for (auto& s : plain) {
    ASSERT_EQ(s.wait_for(10s), std::future_status::ready);
    EXPECT_THAT(s.get().body, HasSubstr("name=\"hung\",path=\"" + mnt_ + "\"} 4.096e+06"));
  }
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

// Twenty reloads that change the list during the hang: the call in flight
// is kept for the list that still names its path, no thread is added, and
// the root volume reads its value after each.
TEST_F(HungVolumeListedFirstTest, ReloadsDuringTheHangAddNoThread) {
  ExpectRootRead("2");
  const pid_t pid = k_.Pid();
  const int before = Threads(pid).value_or(0);
  int most = before;
  const std::string hung = "  - name: hung\n    path: " + mnt_ + "\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string extra = "  - name: tmp" + std::to_string(i) + "\n    path: /tmp\n";
    k_.WriteConfig("volume_details: true\n" + HungFirst(hung, extra));
    k_.Signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return e2e::Count(k_.Log(), "Reloaded the configuration") == static_cast<std::size_t>(i); }, 5s))
        << k_.Log();
    ExpectRootRead("1");
    most = std::max(most, Threads(pid).value_or(0));
  }
  const int after = Threads(pid).value_or(0);
  Report("20 list-changing reloads during a hang",
         "threads before=" + std::to_string(before) + " max=" + std::to_string(most) + " after=" + std::to_string(after));
  EXPECT_LE(most, before + 2);
  EXPECT_EQ(StatfsCalls(), 1u);
  Release();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

class ManyEntriesListedFirstTest : public HungVolumeTest {
 protected:
  void SetUp() override { Start("volume_details: true\n", 70, "", {}, true); }
};

// Seventy entries on one hung mount before the root volume, and eighty
// scrapes with a 1 s timeout: each answers in time with the root volume's
// value, on one call and a bounded number of threads.
TEST_F(ManyEntriesListedFirstTest, EveryScrapeReadsTheRootVolumeInTime) {
  const pid_t pid = k_.Pid();
  const int idle = Threads(pid).value_or(0);
  int most = idle;
  double slowest = 0;
  int read = 0;
  for (int i = 0; i < 80; ++i) {
    const auto start = std::chrono::steady_clock::now();
    e2e::HttpResponse r = e2e::Get(port_, "/metrics", {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}});
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(e2e::Count(r.body, "volume_error{error=\"timeout\",fstype=\"unknown\",name=\"hung"), 70u);
    if (std::regex_search(r.body, std::regex("volume_error\\{error=\"\",fstype=\"[a-z0-9]+\",name=\"root\",path=\"/\"\\} 0"))) ++read;
    most = std::max(most, Threads(pid).value_or(0));
  }
  Report("70 hung entries first, 80 scrapes with header 1 s",
         "root_read=" + std::to_string(read) + " slowest_ms=" + std::to_string(slowest) + " threads idle=" +
             std::to_string(idle) + " peak=" + std::to_string(most));
  EXPECT_EQ(read, 80);
  EXPECT_LT(slowest, 1000);
  EXPECT_EQ(StatfsCalls(), 1u);
  EXPECT_LE(most, std::max(idle, 6) + 4);
  Release();
  EXPECT_TRUE(Eventually([&] { return e2e::Contains(k_.Log(), "answers again after"); }, 10s)) << k_.Log();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
}

}  // namespace
}  // namespace kestrine::reliability
