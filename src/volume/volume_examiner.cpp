#include "volume/volume_examiner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/log.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

namespace {

using Clock = std::chrono::steady_clock;

// A queue that has not moved for this long while every caller is busy gets
// another caller: the busy ones may be stuck. Healthy volumes answer in
// microseconds, so one caller serves them all.
constexpr auto kStall = std::chrono::milliseconds(20);

util::Duration since(Clock::time_point t) {
  return util::Duration::Nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

}  // namespace

struct VolumeExaminer::State {
  struct Slot {
    bool inFlight = false;
    std::uint64_t done = 0;  // calls completed so far
    VolumeStats last;        // what the last completed call found
    Clock::time_point started;
    bool stuck = false;       // a scrape gave up waiting for the call in flight
    int waiting = 0;          // scrapes blocked until the call in flight ends
    bool notMounted = false;  // the last call found no mount at the path
  };

  std::vector<ExaminedVolume> volumes;
  VolumeProbes probes;
  util::Duration timeout;

  std::mutex mu;  // guards everything below
  std::condition_variable done;
  std::vector<Slot> slots;
  // Calls for the caller threads, and the threads.
  std::condition_variable callsReady;
  std::deque<std::size_t> calls;
  std::size_t callers = 0;
  std::size_t idleCallers = 0;
  bool stopping = false;

  // Ends the call in flight for volume `i`; with the lock held. Waiters are
  // woken with the lock released, so that they need not wait for it.
  void complete(std::size_t i, const VolumeStats& stats, std::unique_lock<std::mutex>& lock) {
    Slot& s = slots[i];
    s.inFlight = false;
    ++s.done;
    s.last = stats;
    const bool recovered = s.stuck;
    s.stuck = false;
    const bool unmounted = stats.error == kErrorNotMountPoint;
    const bool mountChanged = unmounted != s.notMounted;
    s.notMounted = unmounted;
    const bool wake = s.waiting > 0;
    if (!wake && !recovered && !mountChanged) return;
    const util::Duration took = since(s.started);
    const ExaminedVolume& v = volumes[i];
    lock.unlock();
    if (wake) done.notify_all();
    if (recovered) logging::Infof("volume {} ({}) answers again after {}", v.name, v.path, took);
    if (mountChanged && unmounted) logging::Warnf("volume {} ({}) is not a mount point", v.name, v.path);
    if (mountChanged && !unmounted) logging::Infof("volume {} ({}) is a mount point again", v.name, v.path);
    lock.lock();
  }

  VolumeStats examine(std::size_t i) const {
    return ExamineVolume(volumes[i].path, volumes[i].mountPoint, probes);
  }

  // Starts one more caller thread; with the lock held. A caller holds one
  // call at a time and a volume has at most one call in flight, so there
  // are never more callers than volumes: a call stuck in a hung file system
  // keeps its thread, and the others still get one.
  void addCaller(const std::shared_ptr<State>& self) {
    if (callers >= volumes.size()) return;
    try {
      std::thread([self] { self->runCalls(); }).detach();
      ++callers;
      ++idleCallers;
    } catch (const std::system_error&) {
      // No thread to be had: the scrapes time out and the calls stay queued
      // for a caller that frees up.
    }
  }

  void runCalls() {
    std::unique_lock lock(mu);
    for (;;) {
      // One idle caller is enough: the others end once the queue is empty.
      callsReady.wait(lock, [this] { return !calls.empty() || stopping || idleCallers > 1; });
      if (stopping || calls.empty()) break;
      // Calls that a scrape has already given up on go last: a volume on a
      // dead mount must not hold up one that answers.
      auto next = std::find_if(calls.begin(), calls.end(), [this](std::size_t i) { return !slots[i].stuck; });
      if (next == calls.end()) next = calls.begin();
      const std::size_t i = *next;
      calls.erase(next);
      --idleCallers;
      lock.unlock();
      const VolumeStats stats = examine(i);
      lock.lock();
      ++idleCallers;
      complete(i, stats, lock);
    }
    --idleCallers;
    --callers;
  }
};

VolumeExaminer::VolumeExaminer(std::vector<ExaminedVolume> volumes, VolumeProbes probes, util::Duration timeout)
    : state_(std::make_shared<State>()) {
  state_->volumes = std::move(volumes);
  state_->probes = std::move(probes);
  state_->timeout = timeout.ns > 0 ? timeout : util::Duration{};
  state_->slots.resize(state_->volumes.size());
}

VolumeExaminer::~VolumeExaminer() {
  std::lock_guard lock(state_->mu);
  state_->stopping = true;
  state_->callsReady.notify_all();
}

std::size_t VolumeExaminer::Size() const { return state_->volumes.size(); }

std::optional<std::vector<VolumeStats>> VolumeExaminer::Examine(const exposition::ScrapeContext& scrape) const {
  State& st = *state_;
  util::CancelToken* cancel = scrape.cancel;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::nanoseconds(st.timeout.ns);
  Clock::time_point deadline = scrape.deadline;
  if (limit.count() > 0 && now + limit < deadline) deadline = now + limit;
  const bool limited = deadline != Clock::time_point::max();

  std::vector<VolumeStats> out(st.volumes.size());
  std::vector<std::uint64_t> target(st.volumes.size());
  std::unique_lock lock(st.mu);
  if (limited) {
    // Every call the scrape needs goes out at once, so that they all run
    // against the one deadline.
    bool queued = false;
    for (std::size_t i = 0; i < st.slots.size(); ++i) {
      State::Slot& s = st.slots[i];
      target[i] = s.done + 1;
      if (s.inFlight) continue;
      s.inFlight = true;
      s.started = now;
      st.calls.push_back(i);
      queued = true;
    }
    if (queued) {
      if (st.idleCallers == 0) st.addCaller(state_);
      lock.unlock();
      st.callsReady.notify_one();
      lock.lock();
    }
  }

  bool wakeOnCancel = false;
  std::vector<std::size_t> newlyStuck;
  const std::size_t n = st.volumes.size();
  for (std::size_t k = 0; k < n; ++k) {
    // Under a deadline the callers make the calls in list order: waiting for
    // the last one first, the scrape is woken once when they have all
    // answered, not once for each.
    const std::size_t i = limited ? n - 1 - k : k;
    State::Slot& s = st.slots[i];
    if (!limited) {
      target[i] = s.done + 1;
      if (!s.inFlight) {
        // No limit to keep: the call runs here, which costs no hand-off.
        s.inFlight = true;
        s.started = Clock::now();
        lock.unlock();
        const VolumeStats stats = st.examine(i);
        lock.lock();
        st.complete(i, stats, lock);
        out[i] = stats;
        continue;
      }
    }
    // With a deadline, a call that a scrape already gave up on is not waited
    // for again; one in flight for longer than the limit has had its time.
    Clock::time_point until = deadline;
    if (limit.count() > 0) until = std::min(until, s.started + limit);
    if (s.stuck && limited) until = now;
    auto answered = [&] { return s.done >= target[i]; };
    // The client may leave while the scrape waits: from then on its token
    // wakes the wait. A wait against a deadline starts without it, since the
    // calls nearly always answer within a moment.
    auto watchCancel = [&] {
      if (cancel == nullptr || wakeOnCancel) return false;
      wakeOnCancel = true;
      lock.unlock();
      cancel->OnCancel([state = state_] {
        std::lock_guard l(state->mu);
        state->done.notify_all();
      });
      lock.lock();
      return true;
    };
    ++s.waiting;
    while (!answered() && !(cancel != nullptr && cancel->Cancelled())) {
      const Clock::time_point t = Clock::now();
      if (t >= until) break;
      if (!limited) {
        if (!watchCancel()) st.done.wait(lock);
        continue;
      }
      if (st.done.wait_until(lock, std::min(until, t + kStall)) == std::cv_status::timeout) {
        watchCancel();
        if (!st.calls.empty() && st.idleCallers == 0) {
          st.addCaller(state_);
          st.callsReady.notify_one();
        }
      }
    }
    --s.waiting;
    if (answered()) {
      out[i] = s.last;
      continue;
    }
    if (cancel != nullptr && cancel->Cancelled()) {
      lock.unlock();
      cancel->OnCancel(nullptr);
      cancel->MarkGivenUp();
      return std::nullopt;
    }
    out[i] = FailedVolumeStats(kErrorTimeout);
    if (!s.stuck) {
      s.stuck = true;
      newlyStuck.push_back(i);
    }
  }
  std::vector<util::Duration> waited;
  for (std::size_t i : newlyStuck) waited.push_back(since(st.slots[i].started));
  lock.unlock();
  if (wakeOnCancel) cancel->OnCancel(nullptr);
  for (std::size_t k = newlyStuck.size(); k-- > 0;) {
    const ExaminedVolume& v = st.volumes[newlyStuck[k]];
    logging::Warnf("volume {} ({}) has not answered for {}", v.name, v.path, waited[k]);
  }
  return out;
}

}  // namespace kestrine::volume
