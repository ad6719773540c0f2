// SIGHUP reads the volume list and the web configuration again: a good one is
// served from the next scrape on, a broken one is logged and the last good
// state kept.

#include <signal.h>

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

  // A repeated entry is served as listed, with a warning naming it.
  k->WriteConfig(List(port, log, "  - {name: root, path: /}\n  - {name: root, path: /}\n"));
  k->Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k->Log(), "repeats the entry name=\"root\""); }, kWait));
  ASSERT_TRUE(support::Eventually([&] { return Get(port, "/metrics").status == 500; }, kWait));

  EXPECT_EQ(Stop(*k), 0);
}

}  // namespace
}  // namespace kestrine::e2e
