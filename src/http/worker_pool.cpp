#include "http/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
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
  std::vector<std::thread> threads;  // the first ones; those added later are detached
  std::uint64_t nextTicket = 1;
  std::size_t running = 0;            // threads in run()
  std::size_t busy = 0;
  std::vector<std::uint64_t> runningTickets;
  std::vector<std::uint64_t> givenUp;  // running tasks no longer counted
  bool started = false;
  bool stopped = false;

  // Threads for the queue, those stuck in given-up tasks left out.
  std::size_t working() const { return running - givenUp.size(); }

  // Starts a thread in the place of one stuck in a given-up task when the
  // queue would otherwise wait; with the lock held.
  void replaceStuck(const std::shared_ptr<State>& self) {
    if (!started || stopped || queue.empty() || running > busy || working() >= threadCount) return;
    // Bounded: a stuck task holds one volume's call, and those are few.
    if (running >= threadCount + kMaxStuck) return;
    try {
      std::thread([self] { run(self); }).detach();
      ++running;
    } catch (const std::system_error&) {
      // None to be had: the queue waits for a thread to come back.
    }
  }
  static constexpr std::size_t kMaxStuck = 64;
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
  state_->running = state_->threadCount;
}

std::uint64_t WorkerPool::Submit(std::function<void()> task) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped || state_->queue.size() >= state_->maxQueued) return 0;
    ticket = state_->nextTicket++;
    state_->queue.emplace_back(ticket, std::move(task));
    state_->replaceStuck(state_);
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

void WorkerPool::GiveUp(std::uint64_t ticket) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->runningTickets;
  if (std::find(r.begin(), r.end(), ticket) == r.end()) return;
  auto& g = state_->givenUp;
  if (std::find(g.begin(), g.end(), ticket) == g.end()) g.push_back(ticket);
  state_->replaceStuck(state_);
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
  return state_->running;
}

std::size_t WorkerPool::Queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queue.size();
}

void WorkerPool::run(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stopped || !s->queue.empty(); });
    if (s->stopped) break;
    auto [ticket, task] = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->busy;
    s->runningTickets.push_back(ticket);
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
    std::erase(s->runningTickets, ticket);
    // Back from a task given up on: another thread may have taken this
    // one's place meanwhile.
    if (std::erase(s->givenUp, ticket) > 0 && s->working() > s->threadCount) break;
  }
  --s->running;
}

}  // namespace kestrine::http
