#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/gate.hpp"
#include "support/wait.hpp"

namespace kestrine::http {
namespace {

using namespace std::chrono_literals;
using support::Gate;

TEST(WorkerPoolTest, FixedThreadsRunTasksSideBySideAndTheQueueIsBounded) {
  WorkerPool pool(3, 2);
  pool.Start();
  pool.Start();  // once only
  EXPECT_EQ(pool.Threads(), 3u);
  auto gate = std::make_shared<Gate>();
  // All three get inside at once: none waits for another to finish.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(pool.Submit([gate] { gate->Pass(); }), 0u);
    EXPECT_TRUE(gate->WaitEntered(i + 1));
  }
  // Two more queue; a sixth finds the queue full and is refused.
  EXPECT_NE(pool.Submit([gate] { gate->Pass(); }), 0u);
  const std::uint64_t last = pool.Submit([gate] { gate->Pass(); });
  EXPECT_NE(last, 0u);
  EXPECT_EQ(pool.Submit([gate] { gate->Pass(); }), 0u);
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(pool.Queued(), 2u);
  // A queued task can be taken back; a withdrawn or unknown one cannot.
  EXPECT_TRUE(pool.Withdraw(last));
  EXPECT_FALSE(pool.Withdraw(last));
  EXPECT_EQ(pool.Queued(), 1u);
  gate->Open();
  EXPECT_TRUE(gate->WaitEntered(4));
  // Once a task of a later batch holds every thread, each thread has
  // finished what it took before; the withdrawn one, had it stayed in the
  // queue, would have been taken first.
  auto later = std::make_shared<Gate>();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(pool.Submit([later] { later->Pass(); }), 0u);
    EXPECT_TRUE(later->WaitEntered(i + 1));
  }
  EXPECT_EQ(gate->Entered(), 4);  // the withdrawn one never ran
  later->Open();
}

TEST(WorkerPoolTest, StopDoesNotWaitForAStuckTask) {
  auto gate = std::make_shared<Gate>();
  auto pool = std::make_unique<WorkerPool>(2, 8);
  pool->Start();
  pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  auto next = std::make_shared<Gate>();
  next->Open();
  pool->Submit([next] { next->Pass(); });
  EXPECT_TRUE(next->WaitEntered(1));  // the stuck task holds one thread, not the pool
  EXPECT_FALSE(pool->Stop());  // busy: the threads are detached, not joined
  EXPECT_EQ(pool->Submit([] {}), 0u);
  pool.reset();                // the pool may go away under them
  gate->Open();
}

// A task given up on (stuck in a hung file system) no longer counts: the
// queue gets a thread in its place, and the thread that comes back ends
// once the pool has enough without it.
TEST(WorkerPoolTest, AGivenUpTaskIsReplacedWhenTheQueueNeedsAThread) {
  WorkerPool pool(1, 8);
  pool.Start();
  auto stuck = std::make_shared<Gate>();
  const std::uint64_t ticket = pool.Submit([stuck] { stuck->Pass(); });
  ASSERT_TRUE(stuck->WaitEntered(1));
  pool.GiveUp(ticket);
  EXPECT_EQ(pool.Threads(), 1u);  // nothing queued: nothing started

  auto next = std::make_shared<Gate>();
  next->Open();
  pool.Submit([next] { next->Pass(); });
  EXPECT_TRUE(next->WaitEntered(1));
  EXPECT_EQ(pool.Threads(), 2u);

  stuck->Open();
  EXPECT_TRUE(support::Eventually([&] { return pool.Threads() == 1u; }, 5s));
  pool.Submit([next] { next->Pass(); });
  EXPECT_TRUE(next->WaitEntered(2));
  pool.GiveUp(ticket);  // ended already: nothing to give up
  EXPECT_EQ(pool.Threads(), 1u);
}

}  // namespace
}  // namespace kestrine::http
