#include "volume/call_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace kestrine::volume {
namespace {

using namespace std::chrono_literals;

// Tasks that block until let go, as calls on a hung mount do.
struct Blocker {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};

  auto Task() {
    return [this] {
      ++started;
      std::unique_lock lock(mu);
      cv.wait_for(lock, 10s, [&] { return open; });
      ++finished;
    };
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  ~Blocker() {
    Open();
    support::Eventually([&] { return finished == started; }, 5s);
  }
};

// Each held task holds a thread up to the bound, which the log reports
// once; the tasks beyond it wait for a thread to come back, and no thread
// stays long once the queue is empty.
TEST(CallPoolTest, ThreadsAreBoundedAndEndWhenIdle) {
  support::CapturedLog log;
  CallPool pool(3);
  Blocker held;
  for (int i = 0; i < 5; ++i) pool.Submit(held.Task());
  ASSERT_TRUE(support::Eventually([&] { return held.started == 3; }, 2s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(held.started, 3);
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(log->Count("3 threads hold calls that have not answered"), 1u) << log->Text();

  std::atomic<int> quick{0};
  pool.Submit([&] { ++quick; });
  held.Open();
  ASSERT_TRUE(support::Eventually([&] { return held.finished == 5 && quick == 1; }, 2s));
  ASSERT_TRUE(support::Eventually([&] { return pool.Threads() == 0; }, 3s));

  // Quick tasks need no more than a thread or two.
  for (int i = 0; i < 20; ++i) pool.Submit([&] { ++quick; });
  ASSERT_TRUE(support::Eventually([&] { return quick == 21 && pool.Threads() == 0; }, 3s));
  EXPECT_EQ(log->Count("threads hold calls"), 1u) << log->Text();
}

}  // namespace
}  // namespace kestrine::volume
