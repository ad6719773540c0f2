#include "volume/call_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/log.hpp"

namespace kestrine::volume {

struct CallPool::State {
  std::size_t maxThreads;
  mutable std::mutex mu;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t free = 0;  // threads not in a task
  bool boundLogged = false;
  std::condition_variable more;  // a task for a thread that waits
  static constexpr auto kLinger = std::chrono::seconds(1);

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      // During a hang tasks come with every scrape: a thread stays a moment
      // for the next rather than one starting for each.
      if (queue.empty() && !more.wait_for(lock, kLinger, [&] { return !queue.empty(); })) break;
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      --free;
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        logging::Errorf("volume: call failed: {}", e.what());
      } catch (...) {
        logging::Errorf("volume: call failed");
      }
      task = nullptr;  // what it holds goes before the lock is taken
      lock.lock();
      ++free;
    }
    --threads;
    --free;
  }
};

CallPool::CallPool(std::size_t maxThreads) : state_(std::make_shared<State>()) { state_->maxThreads = maxThreads == 0 ? 1 : maxThreads; }

void CallPool::Submit(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.queue.push_back(std::move(task));
  if (s.free >= s.queue.size()) {
    s.more.notify_one();
    return;
  }
  if (s.threads >= s.maxThreads) {
    if (!std::exchange(s.boundLogged, true)) {
      logging::Warnf("volume: {} threads hold calls that have not answered, the most there may be; "
                     "other calls wait for one of them",
                     s.maxThreads);
    }
    return;
  }
  try {
    std::thread([st = state_] { st->run(); }).detach();
    ++s.threads;
    ++s.free;
  } catch (const std::system_error& e) {
    // None to be had: the task waits for a thread to come back.
    logging::Warnf("volume: no thread for a call: {}", e.what());
  }
}

std::size_t CallPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

CallPool& ProcessCallPool() {
  static CallPool* pool = new CallPool(16);
  return *pool;
}

}  // namespace kestrine::volume
