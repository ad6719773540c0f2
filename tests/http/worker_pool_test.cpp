#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "http/gate.hpp"

namespace kestrine::http {
namespace {

using namespace std::chrono_literals;

using test::Gate;

TEST(WorkerPoolTest, StartsThreadsOnDemandAndRunsTasksSideBySide) {
  WorkerPool pool(3);
  EXPECT_EQ(pool.Threads(), 0u);
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 3; ++i) pool.Submit([gate] { gate->Pass(); });
  // All three are inside at once: none waits for another to finish.
  EXPECT_TRUE(gate->WaitEntered(3));
  EXPECT_EQ(pool.Threads(), 3u);
  // A fourth queues instead of adding a thread.
  pool.Submit([gate] { gate->Pass(); });
  EXPECT_EQ(pool.Threads(), 3u);
  gate->Open();
  EXPECT_TRUE(gate->WaitEntered(4));
}

TEST(WorkerPoolTest, StopDoesNotWaitForAStuckTask) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto pool = std::make_unique<WorkerPool>(2);
  pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  pool->Submit([ran] { *ran = true; });
  for (int i = 0; i < 500 && !*ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*ran);  // the stuck task holds one thread, not the pool
  EXPECT_FALSE(pool->Stop());  // busy: the threads are detached, not joined
  pool.reset();                // the pool may go away under them
  gate->Open();
}

}  // namespace
}  // namespace kestrine::http
