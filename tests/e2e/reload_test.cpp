// SIGHUP reads the volume list and the web configuration again: a good one is
// served from the next scrape on, a broken one is logged and the last good
// state kept.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/wait.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = std::chrono::milliseconds(5000);

std::string List(int port, const std::string& log, const std::string& volumes) {
  return "log:\n  log_path: " + log + "\naddress: 127.0.0.1\nport: " + std::to_string(port) +
         "\nmonitor_volumes:\n" + volumes;
}

TEST(Reload, NewListServedBrokenListKeepsTheLastGoodOne) {
  const int port = FreePort();
  auto k = std::make_unique<Kestrine>();
  const std::string log = k->LogPath();
  k->WriteConfig(List(port, log, "  - {name: root, path: /}\n  - {name: old, path: /tmp}\n"));
  k->Start();
  ASSERT_TRUE(k->WaitListening(port));
  EXPECT_THAT(Get(port, "/metrics").body, HasSubstr("name=\"old\""));

  k->WriteConfig(List(port, log, "  - {name: root, path: /}\n  - {name: new, path: /var}\n"));
  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reloaded the configuration"); }, kWait));
  EXPECT_THAT(k->Log(), HasSubstr("volumes added: [new /var], removed: [old /tmp]"));
  const std::string body = Get(port, "/metrics").body;
  EXPECT_THAT(body, HasSubstr("name=\"new\""));
  EXPECT_THAT(body, Not(HasSubstr("name=\"old\"")));

  k->WriteConfig("monitor_volumes: [\n");
  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reload failed"); }, kWait));
  EXPECT_THAT(Get(port, "/metrics").body, HasSubstr("name=\"new\""));
  EXPECT_EQ(Get(port, "/healthz").status, 200);

  EXPECT_EQ(Stop(*k), 0);
}

double Value(const std::string& body, const std::string& name) {
  const auto samples = Samples(body);
  const auto it = samples.find(name);
  return it == samples.end() ? -1 : std::stod(it->second);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What would make every scrape fail, or remove every volume because of a
// half-written file, is refused, and the metric says so until a good one.
TEST(Reload, RefusedListsKeepTheLastGoodOneAndSaySo) {
  const int port = FreePort();
  auto k = std::make_unique<Kestrine>();
  const std::string log = k->LogPath();
  const std::string good = "process_metrics: true\n" + List(port, log, "  - {name: root, path: /}\n");
  k->WriteConfig(good);
  k->Start();
  ASSERT_TRUE(k->WaitListening(port));
  std::string body = Get(port, "/metrics").body;
  EXPECT_EQ(Value(body, "kestrine_config_last_reload_successful"), 1);
  const double started = Value(body, "kestrine_config_last_reload_success_timestamp_seconds");
  EXPECT_NEAR(started, Now(), 30);
  EXPECT_THAT(body, HasSubstr("# TYPE kestrine_config_last_reload_successful gauge"));
  EXPECT_THAT(body, HasSubstr("# TYPE kestrine_config_last_reload_success_timestamp_seconds gauge"));

  struct Case {
    const char* name;
    std::string content;
    const char* why;
  };
  const Case cases[] = {
      {"a repeated entry", List(port, log, "  - {name: root, path: /}\n  - {name: root, path: /}\n"),
       "the entry name=\"root\" path=\"/\" is listed twice"},
      {"no monitor_volumes key", "process_metrics: true\nmonitor_volume:\n  - {name: tmp, path: /tmp}\n",
       "no monitor_volumes key"},
      {"an empty file", "", "the file is empty"},
      {"only comments", "# being rewritten\n", "the file is empty"},
  };
  std::size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k->WriteConfig(c.content);
    k->Signal(SIGHUP);
    ++failures;
    ASSERT_TRUE(support::Eventually([&] { return Count(k->Log(), "Reload failed") == failures; }, kWait));
    EXPECT_THAT(k->Log(), HasSubstr(c.why));
    const HttpResponse r = Get(port, "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("name=\"root\""));
    EXPECT_EQ(Value(r.body, "kestrine_config_last_reload_successful"), 0);
    EXPECT_EQ(Value(r.body, "kestrine_config_last_reload_success_timestamp_seconds"), started);
  }

  // An explicit empty list is meant: served, with a warning.
  k->WriteConfig("process_metrics: true\nmonitor_volumes: []\n");
  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reloaded the configuration"); }, kWait));
  EXPECT_THAT(k->Log(), HasSubstr("names no volume: every volume is removed from the scrapes"));
  body = Get(port, "/metrics").body;
  EXPECT_THAT(body, Not(HasSubstr("volume_bytes_total")));
  EXPECT_EQ(Value(body, "kestrine_config_last_reload_successful"), 1);

  k->WriteConfig(good);
  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Count(k->Log(), "Reloaded the configuration") == 2; }, kWait));
  body = Get(port, "/metrics").body;
  EXPECT_THAT(body, HasSubstr("name=\"root\""));
  EXPECT_EQ(Value(body, "kestrine_config_last_reload_successful"), 1);
  EXPECT_NEAR(Value(body, "kestrine_config_last_reload_success_timestamp_seconds"), Now(), 5);
  EXPECT_EQ(Stop(*k), 0);
}

// A FIFO where the list was: the reload fails at once, naming it, and
// neither the health check nor the stop waits for a writer.
TEST(Reload, FifoInPlaceOfTheListFailsWithoutHoldingTheStop) {
  const int port = FreePort();
  auto k = std::make_unique<Kestrine>();
  k->WriteConfig(List(port, k->LogPath(), "  - {name: root, path: /}\n"));
  k->Start();
  ASSERT_TRUE(k->WaitListening(port));
  const std::string list = k->Dir() + "/etc/kestrine.yaml";
  ASSERT_EQ(::unlink(list.c_str()), 0);
  ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);

  k->Signal(SIGHUP);
  const auto hup = std::chrono::steady_clock::now();
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reload failed"); }, kWait));
  EXPECT_THAT(k->Log(), HasSubstr("open /etc/tarsk-exporter/kestrine.yaml: not a regular file"));
  EXPECT_EQ(Get(port, "/healthz").status, 200);
  EXPECT_EQ(Get(port, "/metrics").status, 200);
  std::this_thread::sleep_until(hup + std::chrono::milliseconds(500));
  k->Signal(SIGTERM);
  EXPECT_EQ(k->Wait(std::chrono::seconds(2)), 0);
}

// The web configuration is read again on the same terms.
TEST(Reload, FifoInPlaceOfTheWebConfigurationFailsNamingIt) {
  const int port = FreePort();
  auto k = std::make_unique<Kestrine>();
  k->WriteFile("etc/web.yml", "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  k->WriteConfig("web_config_file: /etc/tarsk-exporter/web.yml\n" +
                 List(port, k->LogPath(), "  - {name: root, path: /}\n"));
  k->Start();
  ASSERT_TRUE(k->WaitListening(port));
  ASSERT_EQ(Get(port, "/healthz").Header("X-Frame-Options"), "deny");
  const std::string web = k->Dir() + "/etc/web.yml";
  ASSERT_EQ(::unlink(web.c_str()), 0);
  ASSERT_EQ(::mkfifo(web.c_str(), 0600), 0);

  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "Reload failed"); }, kWait));
  EXPECT_THAT(k->Log(), HasSubstr("open /etc/tarsk-exporter/web.yml: not a regular file"));
  const HttpResponse r = Get(port, "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Frame-Options"), "deny");
  k->Signal(SIGTERM);
  EXPECT_EQ(k->Wait(std::chrono::seconds(2)), 0);
}

}  // namespace
}  // namespace kestrine::e2e
