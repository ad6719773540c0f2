#include "volume/stall_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.hpp"

namespace kestrine::volume {
namespace {

using namespace std::chrono_literals;
using Clock = StallWatch::Clock;

// Counts its looks and asks for `again` more after the first.
struct Counted final : StallWatch::Watched {
  explicit Counted(int again) : left(again) {}
  std::optional<Clock::time_point> Look(Clock::time_point now) override {
    ++looks;
    if (left-- <= 0) return std::nullopt;
    return now + 10ms;
  }
  std::atomic<int> looks{0};
  int left;
};

// Each watched thing is looked at from its first time on, as often as it
// asks; one unwatched first is never looked at.
TEST(StallWatchTest, LooksWhenAskedAndNeverAfterUnwatch) {
  StallWatch watch;
  Counted twice(2), once(0), gone(5);
  const auto start = Clock::now();
  ASSERT_TRUE(watch.Watch(&twice, start + 20ms));
  ASSERT_TRUE(watch.Watch(&once, start + 40ms));
  ASSERT_TRUE(watch.Watch(&gone, start + 30ms));
  watch.Unwatch(&gone);
  ASSERT_TRUE(support::Eventually([&] { return twice.looks == 3 && once.looks == 1; }, 2s));
  EXPECT_GE(Clock::now() - start, 40ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(twice.looks, 3);
  EXPECT_EQ(once.looks, 1);
  EXPECT_EQ(gone.looks, 0);

  // A walk that ends before its time costs the thread no wake.
  Counted quick(0);
  ASSERT_TRUE(watch.Watch(&quick, Clock::now() + 30ms));
  watch.Unwatch(&quick);
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(quick.looks, 0);
}

}  // namespace
}  // namespace kestrine::volume
