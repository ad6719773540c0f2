// An agent on every host of a fleet must cost nothing while nobody asks:
// once started and left alone, the service does not wake up at all.

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "support/process_probe.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;

struct IdleCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleTest, NoWakeUpsWhileNobodyAsks) {
  e2e::Kestrine k;
  const int port = e2e::FreePort();
  k.WriteConfig(e2e::BasicConfig(port, k.LogPath()));
  k.Start(GetParam().args);
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  // One scrape first, so that whatever starts on first use has started.
  ASSERT_EQ(e2e::Get(port, "/metrics").status, 200);
  std::this_thread::sleep_for(500ms);  // the probes' connections close

  const auto before = ContextSwitches(k.Pid());
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(10s);
  const auto after = ContextSwitches(k.Pid());
  ASSERT_TRUE(after);
  const int threads = Threads(k.Pid()).value_or(0);
  Report(std::string("idle for 10 s, ") + GetParam().name,
         "context_switches=" + std::to_string(*after - *before) + " threads=" + std::to_string(threads));
  // A periodic wake-up, even once a second, would show here.
  EXPECT_LE(*after - *before, 5);

  // The first request after the quiet still sees a full bucket.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e2e::Get(port, "/metrics").status, 200);
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleTest,
                         ::testing::Values(IdleCase{"plain", {}},
                                           IdleCase{"with_ratelimit", {"--use_ratelimit", "--rate_limit_size=3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrine::reliability
