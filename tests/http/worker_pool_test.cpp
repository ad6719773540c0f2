#include "http/worker_pool.hpp"

#include <poll.h>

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
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate->Entered(), 4);  // the withdrawn one never ran
}

TEST(WorkerPoolTest, StopDoesNotWaitForAStuckTask) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto pool = std::make_unique<WorkerPool>(2, 8);
  pool->Start();
  pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  pool->Submit([ran] { *ran = true; });
  for (int i = 0; i < 500 && !*ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*ran);  // the stuck task holds one thread, not the pool
  EXPECT_FALSE(pool->Stop());  // busy: the threads are detached, not joined
  EXPECT_EQ(pool->Submit([] {}), 0u);
  pool.reset();                // the pool may go away under them
  gate->Open();
}

// A task may wait on its own descriptor only while no queued task needs a
// thread, and is told at once when one does, or when the pool stops.
TEST(WorkerPoolTest, LingeringTasksGiveTheirThreadBack) {
  EXPECT_EQ(WorkerPool::BeginLinger(), -1);  // not a pool thread
  struct Outcome {
    std::atomic<bool> fdGiven{false};
    std::atomic<bool> woken{false};
  };
  auto gate = std::make_shared<Gate>();
  auto pool = std::make_unique<WorkerPool>(1, 8);
  pool->Start();
  // Lingers until the pool wants the thread (at most 5 s).
  auto linger = [](Outcome& out) {
    const int fd = WorkerPool::BeginLinger();
    out.fdGiven = fd >= 0;
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    out.woken = ::poll(&p, 1, 5000) == 1;
    WorkerPool::EndLinger();
  };

  Outcome queued;  // another task waits for the only thread: no lingering
  pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  auto done = std::make_shared<Gate>();
  pool->Submit([&, done] {
    linger(queued);
    done->Pass();
  });
  EXPECT_EQ(pool->SubmitIfIdle([] {}), 0u);  // busy
  pool->Submit([gate] { gate->Pass(); });
  gate->Open();
  ASSERT_TRUE(done->WaitEntered(1));
  EXPECT_FALSE(queued.fdGiven);
  done->Open();

  for (const bool byStop : {false, true}) {
    Outcome out;
    auto lingering = std::make_shared<Gate>();
    lingering->Open();
    std::this_thread::sleep_for(20ms);  // the thread is free again
    ASSERT_NE(pool->SubmitIfIdle([&, lingering] {
      lingering->Pass();
      linger(out);
    }), 0u);
    ASSERT_TRUE(lingering->WaitEntered(1));
    std::this_thread::sleep_for(20ms);  // inside poll
    auto ran = std::make_shared<std::atomic<bool>>(false);
    if (byStop) {
      pool->Stop();
    } else {
      ASSERT_NE(pool->Submit([ran] { *ran = true; }), 0u);
    }
    for (int i = 0; i < 500 && !(byStop ? out.woken.load() : ran->load()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(out.fdGiven) << (byStop ? "stop" : "queued task");
    EXPECT_TRUE(out.woken) << (byStop ? "stop" : "queued task");
    if (!byStop) {
      EXPECT_TRUE(*ran);
    }
  }
  pool.reset();
}

}  // namespace
}  // namespace kestrine::http
