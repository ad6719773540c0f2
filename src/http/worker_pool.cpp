#include "http/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.hpp"

namespace kestrine::http {

// Shared with the threads, so a detached thread never outlives what it reads.
struct WorkerPool::State {
  std::size_t maxThreads;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t busy = 0;
  bool stopped = false;
};

WorkerPool::WorkerPool(std::size_t maxThreads) : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads == 0 ? 1 : maxThreads;
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->queue.push_back(std::move(task));
  // Start a thread when the waiting ones cannot take every queued task.
  if (state_->queue.size() > state_->idle && state_->threads.size() < state_->maxThreads) {
    state_->threads.emplace_back([s = state_] { run(s); });
  }
  state_->cv.notify_one();
}

bool WorkerPool::Stop() {
  std::vector<std::thread> threads;
  bool idle;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    threads.swap(state_->threads);
    dropped.swap(state_->queue);
    idle = state_->busy == 0;
    state_->cv.notify_all();
  }
  for (auto& t : threads) {
    if (idle) {
      t.join();
    } else {
      t.detach();
    }
  }
  return idle;
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads.size();
}

void WorkerPool::run(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    s->cv.wait(lock, [&] { return s->stopped || !s->queue.empty(); });
    --s->idle;
    if (s->stopped) return;
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->busy;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      logging::Errorf("http: worker task failed: {}", e.what());
    } catch (...) {
      logging::Errorf("http: worker task failed");
    }
    task = nullptr;  // release what the task held before taking the lock
    lock.lock();
    --s->busy;
  }
}

}  // namespace kestrine::http
