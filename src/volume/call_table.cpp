/*
 * Carries a volume's examination from start to answer: a record is fetched by path, marked
 * running, and completed with its result. The table's lock guards the records and is let go for
 * the slow parts, the examination itself and the logging. Completion reads the marks that scrapes
 * left on the record to decide whom to wake and what to log.
 */
#include "volume/call_table.hpp"

#include "logging/log.hpp"
#include "util/duration.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

namespace {

util::Duration since(Call::Clock::time_point t) {
  return util::Duration::Nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Call::Clock::now() - t).count());
}

}  // namespace

// Takes the lock itself, so the caller must not hold `mu`. The key includes `mountPoint`: one path
// listed both ways has two records.
std::shared_ptr<Call> CallTable::Get(const std::string& path, bool mountPoint, const std::string& name) {
  std::lock_guard lock(mu);
  // Lists read again leave records nobody holds: drop them as we go.
  std::erase_if(calls_, [](const auto& entry) { return entry.second.expired(); });
  // The map holds only a weak pointer; the returned one keeps the record alive.
  std::weak_ptr<Call>& slot = calls_[{path, mountPoint}];
  std::shared_ptr<Call> c = slot.lock();
  if (!c) {
    c = std::make_shared<Call>();
    c->path = path;
    c->mountPoint = mountPoint;
    slot = c;
  }
  c->name = name;
  return c;
}

void CallTable::Begin(Call& c) {
  c.phase = Call::Phase::kRunning;
  c.started = Clock::now();
  running_.fetch_add(1, std::memory_order_relaxed);
}

// Returns its own copy of the result, since `c.last` may change while Complete has the lock
// released.
VolumeStats CallTable::Run(Call& c, const VolumeProbes& probes, std::unique_lock<std::mutex>& lock) {
  Begin(c);
  lock.unlock();
  const VolumeStats stats = ExamineVolume(c.path, c.mountPoint, probes);
  lock.lock();
  Complete(c, stats, lock);
  return stats;
}

void CallTable::Complete(Call& c, const VolumeStats& stats, std::unique_lock<std::mutex>& lock) {
  running_.fetch_sub(1, std::memory_order_relaxed);
  c.phase = Call::Phase::kIdle;
  c.heldForGood = false;
  ++c.done;
  c.last = stats;
  c.finished = Clock::now();
  c.starved = false;
  // Read before the flag is cleared, so that only a call given up on is logged as answering again.
  const bool recovered = c.stuck;
  c.stuck = false;
  const bool unmounted = stats.error == kErrorNotMountPoint;
  const bool mountChanged = unmounted != c.notMounted;
  c.notMounted = unmounted;
  const bool wake = c.waiting > 0;
  if (!wake && !recovered && !mountChanged) return;
  // Taken under the lock: once it is released, a new call may reset `started` and Get may rename
  // the record.
  const util::Duration took = since(c.started);
  const std::string name = c.name;
  const std::string path = c.path;
  lock.unlock();
  if (wake) done.notify_all();
  if (recovered) logging::Infof("volume {} ({}) answers again after {}", name, path, took);
  if (mountChanged && unmounted) logging::Warnf("volume {} ({}) is not a mount point", name, path);
  if (mountChanged && !unmounted) logging::Infof("volume {} ({}) is a mount point again", name, path);
  lock.lock();
}

bool CallTable::GiveUp(Call& c) {
  // A call still queued is not in flight and is never marked here.
  if (!c.InFlight() || c.stuck) return false;
  c.stuck = true;
  return true;
}

void CallTable::LogGivenUp(const std::vector<std::pair<Call*, const std::string*>>& given,
                           std::unique_lock<std::mutex>& lock) {
  std::vector<util::Duration> waited;
  std::vector<std::string> paths;
  for (const auto& [c, name] : given) {
    waited.push_back(since(c->started));
    paths.push_back(c->path);
    c->name = *name;  // the answer is logged under the same name
  }
  // Not taken again here, unlike in Complete; the names pointed to must outlive the loop.
  lock.unlock();
  for (std::size_t k = 0; k < given.size(); ++k) {
    logging::Warnf("volume {} ({}) has not answered for {}", *given[k].second, paths[k], waited[k]);
  }
}

std::shared_ptr<CallTable> SystemCallTable() {
  static const auto table = std::make_shared<CallTable>();
  return table;
}

}  // namespace kestrine::volume
