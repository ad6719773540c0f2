#include "volume/volume_examiner.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/log.hpp"
#include "volume/fs_type_names.hpp"

namespace kestrine::volume {

namespace {

using Clock = std::chrono::steady_clock;

thread_local util::CancelToken* currentCancel = nullptr;

util::Duration since(Clock::time_point t) {
  return util::Duration::Nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

}  // namespace

VolumeStats FailedVolumeStats() {
  VolumeStats s;
  s.fstype = kUnknownFsType;
  s.ratio = std::numeric_limits<double>::quiet_NaN();
  return s;
}

struct VolumeExaminer::State {
  struct Slot {
    bool inFlight = false;
    std::uint64_t done = 0;  // calls completed so far
    VolumeStats last;        // what the last completed call found
    Clock::time_point started;
    bool reportedStuck = false;
  };

  std::vector<ExaminedVolume> volumes;
  StatfsFunc statfs;
  util::Duration timeout;

  std::mutex mu;  // guards everything below
  std::condition_variable done;
  std::vector<Slot> slots;
  int waiters = 0;
  // Calls handed to caller threads (with a time limit only).
  std::condition_variable callsReady;
  std::deque<std::size_t> calls;
  std::size_t callers = 0;      // caller threads started
  std::size_t busyCallers = 0;  // of which taking or making a call

  // Ends the call in flight for volume `i`; with the lock held.
  void complete(std::size_t i, const VolumeStats& stats, std::unique_lock<std::mutex>& lock) {
    Slot& s = slots[i];
    s.inFlight = false;
    ++s.done;
    s.last = stats;
    const bool recovered = s.reportedStuck;
    s.reportedStuck = false;
    const util::Duration took = since(s.started);
    if (waiters > 0) done.notify_all();
    if (recovered) {
      lock.unlock();
      logging::Infof("volume {} ({}) answers again after {}", volumes[i].name, volumes[i].path, took);
      lock.lock();
    }
  }

  // Hands the call for volume `i` to a caller thread, starting one when
  // every thread is busy. Each caller holds at most one volume's call, so
  // there are never more callers than volumes.
  void handOff(std::size_t i, const std::shared_ptr<State>& self) {
    calls.push_back(i);
    if (callers - busyCallers < calls.size()) {
      try {
        std::thread([self] { self->runCalls(); }).detach();
        ++callers;
      } catch (const std::system_error&) {
        // No thread to be had: the waiters time out and the call stays queued
        // for a caller that frees up.
      }
    }
    callsReady.notify_one();
  }

  void runCalls() {
    std::unique_lock lock(mu);
    for (;;) {
      callsReady.wait(lock, [this] { return !calls.empty(); });
      const std::size_t i = calls.front();
      calls.pop_front();
      ++busyCallers;
      lock.unlock();
      const VolumeStats stats = GetVolumeStats(volumes[i].path, statfs);
      lock.lock();
      --busyCallers;
      complete(i, stats, lock);
    }
  }
};

VolumeExaminer::VolumeExaminer(std::vector<ExaminedVolume> volumes, StatfsFunc statfsFn, util::Duration timeout)
    : state_(std::make_shared<State>()) {
  state_->volumes = std::move(volumes);
  state_->statfs = std::move(statfsFn);
  state_->timeout = timeout.ns > 0 ? timeout : util::Duration{};
  state_->slots.resize(state_->volumes.size());
}

std::size_t VolumeExaminer::Size() const { return state_->volumes.size(); }

std::optional<std::vector<VolumeStats>> VolumeExaminer::Examine(util::CancelToken* cancel) const {
  State& st = *state_;
  const bool limited = st.timeout.ns > 0;
  std::vector<VolumeStats> out(st.volumes.size());
  bool wakeOnCancel = false;
  std::unique_lock lock(st.mu);
  for (std::size_t i = 0; i < st.volumes.size(); ++i) {
    State::Slot& s = st.slots[i];
    const std::uint64_t target = s.done + 1;
    if (!s.inFlight) {
      s.inFlight = true;
      s.started = Clock::now();
      if (!limited) {
        // No limit to keep: the call runs here, which costs no hand-off.
        lock.unlock();
        const VolumeStats stats = GetVolumeStats(st.volumes[i].path, st.statfs);
        lock.lock();
        st.complete(i, stats, lock);
        out[i] = stats;
        continue;
      }
      st.handOff(i, state_);
    }
    if (cancel != nullptr && !wakeOnCancel) {
      wakeOnCancel = true;
      lock.unlock();
      cancel->OnCancel([state = state_] {
        std::lock_guard l(state->mu);
        state->done.notify_all();
      });
      lock.lock();
    }
    auto answered = [&] { return s.done >= target || (cancel != nullptr && cancel->Cancelled()); };
    ++st.waiters;
    bool inTime = true;
    if (limited) {
      inTime = st.done.wait_until(lock, s.started + std::chrono::nanoseconds(st.timeout.ns), answered);
    } else {
      st.done.wait(lock, answered);
    }
    --st.waiters;
    if (cancel != nullptr && cancel->Cancelled()) {
      lock.unlock();
      cancel->OnCancel(nullptr);
      cancel->MarkGivenUp();
      return std::nullopt;
    }
    if (inTime) {
      out[i] = s.last;
      continue;
    }
    out[i] = FailedVolumeStats();
    if (!s.reportedStuck) {
      s.reportedStuck = true;
      const util::Duration waited = since(s.started);
      lock.unlock();
      logging::Warnf("volume {} ({}) has not answered for {}", st.volumes[i].name, st.volumes[i].path, waited);
      lock.lock();
    }
  }
  lock.unlock();
  if (wakeOnCancel) cancel->OnCancel(nullptr);
  return out;
}

CancelScope::CancelScope(util::CancelToken* token) : previous_(currentCancel) { currentCancel = token; }

CancelScope::~CancelScope() { currentCancel = previous_; }

util::CancelToken* CancelScope::Current() { return currentCancel; }

}  // namespace kestrine::volume
