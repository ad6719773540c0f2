#include "volume/volume_examiner.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include "logging/log.hpp"
#include "volume/call_pool.hpp"
#include "volume/call_table.hpp"
#include "volume/stall_watch.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

namespace {

using Clock = std::chrono::steady_clock;

// A scrape that has waited this long for another's call starts watching its
// client: nearly every call answers well within it.
constexpr auto kWatchAfter = std::chrono::milliseconds(20);
// A call that has not answered within this has stalled: the volumes after
// it are examined elsewhere. Far beyond any healthy statfs, far within any
// scraper's timeout.
constexpr auto kStall = std::chrono::milliseconds(50);

}  // namespace

struct VolumeExaminer::State {
  std::vector<ExaminedVolume> volumes;
  VolumeProbes probes;
  util::Duration timeout;
  CallTable* table = nullptr;                // the probes'
  std::vector<std::shared_ptr<Call>> calls;  // one per volume; entries with one path share one

  // Queues the idle calls from volume `from` on; with the table's lock held.
  // Returns them for submit, which runs without it.
  std::vector<std::shared_ptr<Call>> queueIdle(std::size_t from) {
    std::vector<std::shared_ptr<Call>> queued;
    for (std::size_t j = from; j < calls.size(); ++j) {
      if (calls[j]->phase != Call::Phase::kIdle) continue;
      calls[j]->phase = Call::Phase::kQueued;
      queued.push_back(calls[j]);
    }
    return queued;
  }

  // Hands the calls queued to the pool. A scrape that meets one still
  // queued makes it itself; the task then finds nothing to do.
  void submit(const std::vector<std::shared_ptr<Call>>& queued) const {
    for (const std::shared_ptr<Call>& c : queued) {
      ProcessCallPool().Submit([c, probes = probes] {
        std::unique_lock lock(probes.calls->mu);
        if (c->phase == Call::Phase::kQueued) probes.calls->Run(*c, probes, lock);
      });
    }
  }
};

// One scrape's pass over its volumes, watched while it makes calls.
struct VolumeExaminer::Walk final : StallWatch::Watched {
  explicit Walk(const std::shared_ptr<State>& st) : state(st) {}

  std::optional<Clock::time_point> Look(Clock::time_point now) override {
    std::vector<std::shared_ptr<Call>> queued;
    {
      std::lock_guard lock(state->table->mu);
      if (!inCall) return now + kStall;
      if (now < callStarted + kStall) return callStarted + kStall;
      handedFrom = at + 1;
      queued = state->queueIdle(handedFrom);
    }
    state->submit(queued);
    return std::nullopt;  // what follows is queued: nothing more to hand over
  }

  const std::shared_ptr<State>& state;
  // Guarded by the table's lock.
  std::size_t at = 0;  // the volume whose call the walk's thread makes
  bool inCall = false;
  Clock::time_point callStarted;
  std::size_t handedFrom = SIZE_MAX;  // the volumes from here on were queued
};

VolumeExaminer::VolumeExaminer(std::vector<ExaminedVolume> volumes, VolumeProbes probes, util::Duration timeout)
    : state_(std::make_shared<State>()) {
  state_->volumes = std::move(volumes);
  state_->probes = std::move(probes);
  if (!state_->probes.calls) state_->probes.calls = std::make_shared<CallTable>();
  state_->table = state_->probes.calls.get();
  state_->timeout = timeout.ns > 0 ? timeout : util::Duration{};
  for (const ExaminedVolume& v : state_->volumes) {
    state_->calls.push_back(state_->table->Get(v.path, v.mountPoint, v.name));
  }
}

VolumeExaminer::~VolumeExaminer() = default;

std::size_t VolumeExaminer::Size() const { return state_->volumes.size(); }

util::Duration VolumeExaminer::Timeout() const { return state_->timeout; }

void VolumeExaminer::Expect(exposition::ScrapeContext::Clock::time_point due) const {
  State& st = *state_;
  // Nothing in flight, nothing held up: the usual case costs one load.
  if (due == Clock::time_point::max() || st.table->Running() == 0) return;
  std::vector<std::shared_ptr<Call>> queued;
  bool toWaiters = false;
  {
    std::lock_guard lock(st.table->mu);
    const Clock::time_point now = Clock::now();
    // A scrape with a deadline that is held is answered without its worker
    // and the worker replaced; one without holds its worker, and those
    // queued behind it may have to be answered late.
    const bool held = std::any_of(st.calls.begin(), st.calls.end(), [&](const auto& c) {
      return c->InFlight() && now - c->started >= kStall && (c->heldForGood || c->waiting > 0);
    });
    if (!held) return;
    queued = st.queueIdle(0);
    // Scrapes that wait hold their threads anyway: one of them makes the
    // calls, and no thread starts for them.
    toWaiters = st.table->waiters > 0;
    if (toWaiters) st.table->forWaiters.insert(st.table->forWaiters.end(), queued.begin(), queued.end());
  }
  if (toWaiters) {
    st.table->done.notify_all();
  } else {
    st.submit(queued);
  }
}

std::optional<std::vector<VolumeStats>> VolumeExaminer::Examine(const exposition::ScrapeContext& scrape) const {
  State& st = *state_;
  CallTable& table = *st.table;
  util::CancelToken* cancel = scrape.cancel;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::nanoseconds(st.timeout.ns);
  Clock::time_point deadline = scrape.deadline;
  if (limit.count() > 0 && now + limit < deadline) deadline = now + limit;
  const bool limited = deadline != Clock::time_point::max();

  const std::size_t n = st.volumes.size();
  std::vector<VolumeStats> out(n);
  std::vector<std::pair<Call*, const std::string*>> newlyStuck;
  if (scrape.late) {
    // What answered since the scrape began; the rest did not in time.
    std::vector<std::size_t> starved;
    std::unique_lock lock(table.mu);
    for (std::size_t i = 0; i < n; ++i) {
      Call& c = *st.calls[i];
      if (c.AnsweredSince(scrape.since)) {
        out[i] = c.last;
        continue;
      }
      out[i] = FailedVolumeStats(kErrorTimeout);
      if (table.GiveUp(c)) newlyStuck.emplace_back(&c, &st.volumes[i].name);
      if (c.phase == Call::Phase::kQueued && !std::exchange(c.starved, true)) starved.push_back(i);
    }
    table.LogGivenUp(newlyStuck, lock);
    for (std::size_t i : starved) {
      logging::Warnf("volume {} ({}) got no thread for its call before a scrape's reply was due", st.volumes[i].name,
                     st.volumes[i].path);
    }
    return out;
  }

  // With a deadline, a call that stalls hands the volumes after it over.
  // A single volume has nothing to hand over.
  Walk walk(state_);
  const bool watched = limited && n > 1 && ProcessStallWatch().Watch(&walk, now + kStall);

  // The calls first, in list order; then the waits for calls that other
  // scrapes have in flight, so that a hung one holds up no other volume.
  std::vector<std::pair<std::size_t, std::uint64_t>> inFlight;
  std::unique_lock lock(table.mu);
  for (std::size_t i = 0; i < n; ++i) {
    Call& c = *st.calls[i];
    // Each entry gets its own call, but one queued for this scrape has
    // been made for it.
    if (i >= walk.handedFrom && c.AnsweredSince(now)) {
      out[i] = c.last;
      continue;
    }
    if (c.InFlight()) {
      inFlight.emplace_back(i, c.done + 1);
      continue;
    }
    if (limited && Clock::now() >= deadline) {
      // The reply is due: the scrape has been answered without this one.
      out[i] = FailedVolumeStats(kErrorTimeout);
      continue;
    }
    table.Begin(c);
    c.heldForGood = !limited;
    walk.at = i;
    walk.inCall = true;
    walk.callStarted = c.started;
    lock.unlock();
    const VolumeStats stats = ExamineVolume(c.path, c.mountPoint, st.probes);
    lock.lock();
    walk.inCall = false;
    table.Complete(c, stats, lock);
    out[i] = stats;
  }
  if (watched) {
    // Not under the table's lock, which the watch takes while it looks.
    lock.unlock();
    ProcessStallWatch().Unwatch(&walk);
    lock.lock();
  }

  bool wakeOnCancel = false;
  for (const auto& [i, target] : inFlight) {
    Call& s = *st.calls[i];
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
        std::lock_guard l(state->table->mu);
        state->table->done.notify_all();
      });
      lock.lock();
      return true;
    };
    ++s.waiting;
    ++table.waiters;
    // The calls given to the scrapes that wait are made before one leaves,
    // even once the call it waits for has answered: the scrape that asked
    // for them may get no thread of its own before its reply is due.
    while (!(cancel != nullptr && cancel->Cancelled())) {
      const Clock::time_point t = Clock::now();
      if (t >= until) break;
      if (!table.forWaiters.empty()) {
        std::shared_ptr<Call> c = std::move(table.forWaiters.back());
        table.forWaiters.pop_back();
        if (c->phase == Call::Phase::kQueued) table.Run(*c, st.probes, lock);
        continue;
      }
      if (answered()) break;
      const Clock::time_point watchAt = wakeOnCancel || cancel == nullptr ? until : std::min(until, t + kWatchAfter);
      if (watchAt == Clock::time_point::max()) {
        table.done.wait(lock);
      } else if (table.done.wait_until(lock, watchAt) == std::cv_status::timeout) {
        watchCancel();
      }
    }
    --s.waiting;
    if (--table.waiters == 0) {
      // The last scrape waiting frees its worker for the scrapes queued
      // behind it, which make the calls left over themselves; a scrape
      // announced later queues them again.
      for (const std::shared_ptr<Call>& c : table.forWaiters) {
        if (c->phase == Call::Phase::kQueued) c->phase = Call::Phase::kIdle;
      }
      table.forWaiters.clear();
    }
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
    if (table.GiveUp(s)) newlyStuck.emplace_back(&s, &st.volumes[i].name);
  }
  table.LogGivenUp(newlyStuck, lock);
  if (wakeOnCancel) cancel->OnCancel(nullptr);
  return out;
}

}  // namespace kestrine::volume
