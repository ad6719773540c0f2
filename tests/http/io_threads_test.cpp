#include "http/io_threads.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "http/gate.hpp"

namespace kestrine::http {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// An event loop run by IoThreads, as the server runs it.
struct Loop {
  std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>(1);
  net::executor_work_guard<net::io_context::executor_type> work{io->get_executor()};
  IoThreads threads{[io = io] {
                      io->run_one();
                      return !io->stopped();
                    },
                    [io = io] { net::post(*io, [] {}); }, 30ms};

  Loop() { threads.Start(); }
  ~Loop() {
    work.reset();
    io->stop();
    (void)threads.Join();
  }

  // Runs `fn` on the loop and waits for its result (at most 5 s).
  template <typename Fn>
  std::optional<std::invoke_result_t<Fn>> Run(Fn fn) {
    auto done = std::make_shared<std::promise<std::invoke_result_t<Fn>>>();
    auto result = done->get_future();
    net::post(*io, [fn, done] { done->set_value(fn()); });
    if (result.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return result.get();
  }

  // Starts a blocking call on the loop that holds its thread at `gate`;
  // `returned` is set once the call is over.
  void Hold(std::shared_ptr<test::Gate> gate, std::shared_ptr<std::atomic<bool>> returned = nullptr) {
    net::post(*io, [this, gate, returned] {
      if (threads.BeginBlocking()) {
        gate->Pass();
        threads.EndBlocking();
      }
      if (returned) returned->store(true);
    });
  }

  // Whether a blocking call may run inline on the loop now.
  std::optional<bool> InlineAllowed() {
    return Run([this] {
      const bool ok = threads.BeginBlocking();
      if (ok) threads.EndBlocking();
      return ok;
    });
  }
};

TEST(IoThreadsTest, BlockingCallsRunInlineOnlyOnItsOwnThreads) {
  Loop loop;
  EXPECT_FALSE(loop.threads.BeginBlocking());  // the test's thread is none of them
  EXPECT_EQ(loop.InlineAllowed(), true);
  EXPECT_EQ(loop.threads.Started(), 1u);

  // Another loop's threads are not this one's.
  Loop other;
  EXPECT_EQ(other.Run([&] { return loop.threads.BeginBlocking(); }), false);
}

TEST(IoThreadsTest, AThreadStuckInACallIsReplacedAndRetiresOnceItReturns) {
  Loop loop;
  auto gate = std::make_shared<test::Gate>();
  loop.Hold(gate);
  ASSERT_TRUE(gate->WaitEntered(1));

  // The loop goes on without the stuck thread, and sends blocking calls
  // elsewhere while it is stuck.
  EXPECT_EQ(loop.Run([] { return 42; }), 42);
  EXPECT_EQ(loop.threads.Started(), 2u);
  EXPECT_EQ(loop.InlineAllowed(), false);

  gate->Open();
  // Once the call has returned, calls run inline again, and no further
  // thread was needed.
  bool again = false;
  for (int i = 0; i < 500 && !again; ++i) {
    again = loop.InlineAllowed().value_or(false);
    if (!again) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(again);
  EXPECT_EQ(loop.threads.Started(), 2u);
  EXPECT_EQ(loop.Run([] { return 7; }), 7);
}

TEST(IoThreadsTest, JoinLeavesAThreadStuckInACallBehind) {
  auto gate = std::make_shared<test::Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  // Left to the stuck thread, as the server leaves itself.
  auto* loop = new Loop;
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(loop);
#endif
  loop->Hold(gate, returned);
  ASSERT_TRUE(gate->WaitEntered(1));
  loop->io->stop();
  auto joined = std::async(std::launch::async, [&] { return loop->threads.Join(); });
  ASSERT_EQ(joined.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(joined.get());
  gate->Open();
  for (int i = 0; i < 500 && !returned->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(returned->load());
}

}  // namespace
}  // namespace kestrine::http
