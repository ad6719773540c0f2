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
  std::size_t threadCount;
  std::size_t maxQueued;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> queue;
  std::vector<std::thread> threads;
  std::uint64_t nextTicket = 1;
  std::size_t busy = 0;
  bool started = false;
  bool stopped = false;
};

WorkerPool::WorkerPool(std::size_t threads, std::size_t maxQueued) : state_(std::make_shared<State>()) {
  state_->threadCount = threads == 0 ? 1 : threads;
  state_->maxQueued = maxQueued;
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  for (std::size_t i = 0; i < state_->threadCount; ++i) state_->threads.emplace_back([s = state_] { run(s); });
}

std::uint64_t WorkerPool::Submit(std::function<void()> task) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped || state_->queue.size() >= state_->maxQueued) return 0;
    ticket = state_->nextTicket++;
    state_->queue.emplace_back(ticket, std::move(task));
  }
  // Outside the lock, so that the thread woken does not wait for it at once.
  state_->cv.notify_one();
  return ticket;
}

bool WorkerPool::Withdraw(std::uint64_t ticket) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(state_->mu);
  for (auto it = state_->queue.begin(); it != state_->queue.end(); ++it) {
    if (it->first == ticket) {
      dropped = std::move(it->second);
      state_->queue.erase(it);
      return true;
    }
  }
  return false;
}

bool WorkerPool::Stop() {
  std::vector<std::thread> threads;
  bool idle;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> dropped;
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

std::size_t WorkerPool::Queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void WorkerPool::run(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stopped || !s->queue.empty(); });
    if (s->stopped) return;
    std::function<void()> task = std::move(s->queue.front().second);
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
    task = nullptr;  // release what it holds before taking the lock
    lock.lock();
    --s->busy;
  }
}

}  // namespace kestrine::http
