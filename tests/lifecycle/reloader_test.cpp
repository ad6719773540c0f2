// Reloads run apart from whoever asks for them: a request never waits, the
// requests made during a reload make one more, and a reload stuck in a
// hung call neither holds the stop nor switches anything after it.

#include "lifecycle/reloader.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "support/wait.hpp"

namespace kestrine::lifecycle {
namespace {

using namespace std::chrono_literals;

// A reload that waits until released, counting its runs.
struct HeldReload {
  std::atomic<int> runs{0};
  std::atomic<int> inside{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::function<void()> fn() {
    return [this] {
      ++inside;
      released.wait();
      ++runs;
      --inside;
    };
  }
};

TEST(Reloader, RequestsDuringAReloadMakeOneMore) {
  auto held = std::make_shared<HeldReload>();
  Reloader reloader(held->fn());
  reloader.Request();
  ASSERT_TRUE(support::Eventually([&] { return held->inside == 1; }, 2s));
  for (int i = 0; i < 5; ++i) reloader.Request();  // none of them waits
  held->release.set_value();
  ASSERT_TRUE(support::Eventually([&] { return held->runs == 2; }, 2s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held->runs, 2);
  reloader.Request();
  EXPECT_TRUE(support::Eventually([&] { return held->runs == 3; }, 2s));
}

TEST(Reloader, AStuckReloadIsAbandonedAndSwitchesNothing) {
  // Outlives the test: the stuck thread is never waited for.
  static auto held = std::make_shared<HeldReload>();
  auto reloader = std::make_unique<Reloader>(held->fn());
  reloader->Request();
  ASSERT_TRUE(support::Eventually([&] { return held->inside == 1; }, 2s));
  const auto before = std::chrono::steady_clock::now();
  reloader->Abandon();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  bool switched = false;
  EXPECT_FALSE(reloader->Apply([&] { switched = true; }));
  EXPECT_FALSE(switched);
  reloader->Request();  // after the stop: nothing more runs
  held->release.set_value();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(held->runs, 1);
}

TEST(Reloader, AppliesUntilAbandoned) {
  Reloader reloader([] {});
  int applied = 0;
  EXPECT_TRUE(reloader.Apply([&] { ++applied; }));
  reloader.Abandon();
  EXPECT_FALSE(reloader.Apply([&] { ++applied; }));
  EXPECT_EQ(applied, 1);
}

}  // namespace
}  // namespace kestrine::lifecycle
