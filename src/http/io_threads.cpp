#include "http/io_threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "logging/log.hpp"

namespace kestrine::http {

namespace {

// A slot's `since` while its thread is inside a blocking call that the
// watchdog has already replaced it for.
constexpr std::int64_t kReplaced = -1;

std::int64_t nowTicks() { return IoThreads::Clock::now().time_since_epoch().count(); }

}  // namespace

struct IoThreads::Slot {
  const State* owner;
  // Start of the blocking call in progress, 0 when none, kReplaced once the
  // watchdog has started another thread in this one's place.
  std::atomic<std::int64_t> since{0};
  std::atomic<bool> retire{false};    // replaced, and its call has returned
  std::atomic<bool> finished{false};  // the thread's loop has ended
  std::thread thread;
};

// Shared with the threads, so a detached thread never outlives what it reads.
struct IoThreads::State {
  std::function<bool()> runOne;
  std::function<void()> wake;
  Clock::duration stallAfter;
  std::atomic<int> stuck{0};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> started{0};

  std::mutex mu;  // guards the fields below
  std::condition_variable cv;
  std::vector<std::shared_ptr<Slot>> slots;
  std::thread watchdog;
  bool running = false;
  bool joined = false;
};

namespace {
// The slot of the I/O thread running on this thread, if any (a Slot, which
// only members may name).
thread_local void* tSlot = nullptr;
}  // namespace

IoThreads::IoThreads(std::function<bool()> runOne, std::function<void()> wake, Clock::duration stallAfter)
    : state_(std::make_shared<State>()) {
  state_->runOne = std::move(runOne);
  state_->wake = std::move(wake);
  state_->stallAfter = stallAfter;
}

IoThreads::~IoThreads() { Join(); }

void IoThreads::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->running || state_->joined) return;
  state_->running = true;
  startThread(state_);
  state_->watchdog = std::thread([s = state_] { watch(s); });
}

// Needs State::mu held.
void IoThreads::startThread(const std::shared_ptr<State>& s) {
  auto slot = std::make_shared<Slot>();
  slot->owner = s.get();
  slot->thread = std::thread([s, slot] { run(s, slot); });
  s->slots.push_back(std::move(slot));
  s->started.fetch_add(1);
}

void IoThreads::run(const std::shared_ptr<State>& s, const std::shared_ptr<Slot>& slot) {
  tSlot = slot.get();
  while (!slot->retire.load()) {
    try {
      if (!s->runOne()) break;
    } catch (const std::exception& e) {
      logging::Errorf("http: I/O thread: {}", e.what());
    } catch (...) {
      logging::Errorf("http: I/O thread failed");
    }
  }
  tSlot = nullptr;
  if (slot->retire.load() && s->wake) s->wake();
  slot->finished.store(true);
}

void IoThreads::watch(const std::shared_ptr<State>& s) {
  // Half the stall time between looks: a hung call is noticed within 1.5 times it.
  const auto tick = std::max<Clock::duration>(s->stallAfter / 2, std::chrono::milliseconds(1));
  std::unique_lock lock(s->mu);
  while (!s->stopping.load()) {
    s->cv.wait_for(lock, tick);
    if (s->stopping.load()) break;
    const std::int64_t now = nowTicks();
    const std::size_t count = s->slots.size();  // replacements started below are not looked at
    for (std::size_t i = 0; i < count; ++i) {
      Slot& slot = *s->slots[i];
      std::int64_t since = slot.since.load();
      if (since <= 0 || Clock::duration(now - since) < s->stallAfter) continue;
      // Counted before the swap, so that an EndBlocking racing it never
      // takes the count below zero.
      s->stuck.fetch_add(1);
      if (slot.since.compare_exchange_strong(since, kReplaced)) {
        startThread(s);
      } else {
        s->stuck.fetch_sub(1);  // the call returned just now
      }
    }
    // Reap the replaced threads whose call has returned.
    for (auto it = s->slots.begin(); it != s->slots.end();) {
      if ((*it)->finished.load()) {
        (*it)->thread.join();
        it = s->slots.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool IoThreads::BeginBlocking() {
  auto* slot = static_cast<Slot*>(tSlot);
  if (slot == nullptr || slot->owner != state_.get() || state_->stuck.load() > 0) return false;
  slot->since.store(nowTicks());
  // Join reads `since` after setting `stopping`: one of the two sees the other.
  if (state_->stopping.load()) {
    slot->since.store(0);
    return false;
  }
  return true;
}

void IoThreads::EndBlocking() {
  auto* slot = static_cast<Slot*>(tSlot);
  if (slot == nullptr || slot->owner != state_.get()) return;
  if (slot->since.exchange(0) == kReplaced) {
    // Another thread has taken this one's place; this one ends after the
    // handler that made the call.
    slot->retire.store(true);
    state_->stuck.fetch_sub(1);
  }
}

bool IoThreads::Join() {
  std::vector<std::shared_ptr<Slot>> slots;
  std::thread watchdog;
  {
    std::lock_guard lock(state_->mu);
    if (state_->joined) return true;
    state_->joined = true;
    state_->stopping.store(true);
    state_->cv.notify_all();
    watchdog = std::move(state_->watchdog);
  }
  if (watchdog.joinable()) watchdog.join();
  {
    std::lock_guard lock(state_->mu);
    slots.swap(state_->slots);
  }
  bool all = true;
  for (auto& slot : slots) {
    if (!slot->thread.joinable()) continue;
    if (slot->since.load() != 0) {
      slot->thread.detach();
      all = false;
    } else {
      slot->thread.join();
    }
  }
  return all;
}

std::size_t IoThreads::Started() const { return state_->started.load(); }

}  // namespace kestrine::http
