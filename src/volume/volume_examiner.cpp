#include "volume/volume_examiner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "logging/log.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

namespace {

using Clock = std::chrono::steady_clock;

// A scrape that has waited this long for another's call starts watching its
// client: nearly every call answers well within it.
constexpr auto kWatchAfter = std::chrono::milliseconds(20);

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
    Clock::time_point finished;  // when the last call answered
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

  // Ends the call in flight for volume `i`; with the lock held. Waiters are
  // woken with the lock released, so that they need not wait for it.
  void complete(std::size_t i, const VolumeStats& stats, std::unique_lock<std::mutex>& lock) {
    Slot& s = slots[i];
    s.inFlight = false;
    ++s.done;
    s.last = stats;
    s.finished = Clock::now();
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

  // Marks the call in flight for volume `i` given up on, once; with the
  // lock held. True the first time, when it is to be logged.
  bool giveUp(std::size_t i) {
    Slot& s = slots[i];
    if (!s.inFlight || s.stuck) return false;
    s.stuck = true;
    return true;
  }

  // Logs the calls just given up on; releases the lock.
  void logGivenUp(const std::vector<std::size_t>& given, std::unique_lock<std::mutex>& lock) {
    std::vector<util::Duration> waited;
    for (std::size_t i : given) waited.push_back(since(slots[i].started));
    lock.unlock();
    for (std::size_t k = 0; k < given.size(); ++k) {
      const ExaminedVolume& v = volumes[given[k]];
      logging::Warnf("volume {} ({}) has not answered for {}", v.name, v.path, waited[k]);
    }
  }
};

VolumeExaminer::VolumeExaminer(std::vector<ExaminedVolume> volumes, VolumeProbes probes, util::Duration timeout)
    : state_(std::make_shared<State>()) {
  state_->volumes = std::move(volumes);
  state_->probes = std::move(probes);
  state_->timeout = timeout.ns > 0 ? timeout : util::Duration{};
  state_->slots.resize(state_->volumes.size());
}

VolumeExaminer::~VolumeExaminer() = default;

std::size_t VolumeExaminer::Size() const { return state_->volumes.size(); }

util::Duration VolumeExaminer::Timeout() const { return state_->timeout; }

std::optional<std::vector<VolumeStats>> VolumeExaminer::Examine(const exposition::ScrapeContext& scrape) const {
  State& st = *state_;
  util::CancelToken* cancel = scrape.cancel;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::nanoseconds(st.timeout.ns);
  Clock::time_point deadline = scrape.deadline;
  if (limit.count() > 0 && now + limit < deadline) deadline = now + limit;
  const bool limited = deadline != Clock::time_point::max();

  const std::size_t n = st.volumes.size();
  std::vector<VolumeStats> out(n);
  std::vector<std::size_t> newlyStuck;
  std::unique_lock lock(st.mu);
  if (scrape.late) {
    // What answered since the scrape began; the rest did not in time.
    for (std::size_t i = 0; i < n; ++i) {
      const State::Slot& s = st.slots[i];
      if (!s.inFlight && s.done > 0 && s.finished >= scrape.since) {
        out[i] = s.last;
        continue;
      }
      out[i] = FailedVolumeStats(kErrorTimeout);
      if (st.giveUp(i)) newlyStuck.push_back(i);
    }
    st.logGivenUp(newlyStuck, lock);
    return out;
  }

  // The calls first, in list order; then the waits for calls that other
  // scrapes have in flight, so that a hung one holds up no other volume.
  std::vector<std::pair<std::size_t, std::uint64_t>> inFlight;
  for (std::size_t i = 0; i < n; ++i) {
    State::Slot& s = st.slots[i];
    if (s.inFlight) {
      inFlight.emplace_back(i, s.done + 1);
      continue;
    }
    if (limited && Clock::now() >= deadline) {
      // The reply is due: the scrape has been answered without this one.
      out[i] = FailedVolumeStats(kErrorTimeout);
      continue;
    }
    s.inFlight = true;
    s.started = Clock::now();
    lock.unlock();
    const VolumeStats stats = st.examine(i);
    lock.lock();
    st.complete(i, stats, lock);
    out[i] = stats;
  }

  bool wakeOnCancel = false;
  for (const auto& [i, target] : inFlight) {
    State::Slot& s = st.slots[i];
    // With a deadline, a call that a scrape already gave up on is not
    // waited for again; one in flight for longer than the limit has had its
    // time.
    Clock::time_point until = deadline;
    if (limit.count() > 0) until = std::min(until, s.started + limit);
    if (s.stuck && limited) until = now;
    auto answered = [&, target = target] { return s.done >= target; };
    // The client may leave while the scrape waits: from then on its token
    // wakes the wait. It is watched only after a moment, since the calls
    // nearly always answer within it.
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
      const Clock::time_point watchAt = wakeOnCancel || cancel == nullptr ? until : std::min(until, t + kWatchAfter);
      if (watchAt == Clock::time_point::max()) {
        st.done.wait(lock);
      } else if (st.done.wait_until(lock, watchAt) == std::cv_status::timeout) {
        watchCancel();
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
    if (st.giveUp(i)) newlyStuck.push_back(i);
  }
  st.logGivenUp(newlyStuck, lock);
  if (wakeOnCancel) cancel->OnCancel(nullptr);
  return out;
}

}  // namespace kestrine::volume
