#pragma once

// The examinations of volumes, one record per path: whether a call is in
// flight and what the last one found. Every examiner made with the same
// probes shares one table, so a list read again keeps the calls in flight
// for the paths it still names, and no path ever has two at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "volume/volume_stats.hpp"

namespace kestrine::volume {

// One path's calls; guarded by its table's lock.
struct Call {
  using Clock = std::chrono::steady_clock;
  enum class Phase { kIdle, kQueued, kRunning };

  std::string path;
  bool mountPoint = false;
  std::string name;  // the entry last listed with the path, for the log

  Phase phase = Phase::kIdle;  // kQueued: waits for a thread of the call pool
  std::uint64_t done = 0;      // calls completed so far
  VolumeStats last;            // what the last completed call found
  Clock::time_point started;
  Clock::time_point finished;  // when the last call answered
  bool stuck = false;          // a scrape gave up waiting for the call in flight
  bool starved = false;        // a scrape's reply was due while it waited for a thread
  int waiting = 0;             // scrapes blocked until the call in flight ends
  bool heldForGood = false;    // made by a scrape without a deadline, which no reply replaces
  bool notMounted = false;     // the last call found no mount at the path

  bool InFlight() const { return phase == Phase::kRunning; }
  // The last reading was taken at or after `t`.
  bool AnsweredSince(Clock::time_point t) const { return done > 0 && finished >= t; }
};

class CallTable {
 public:
  using Clock = Call::Clock;

  // The record of `path` (examined as a mount root or not), made on first
  // use; it lives while an examiner or a call holds it.
  std::shared_ptr<Call> Get(const std::string& path, bool mountPoint, const std::string& name);

  // Marks `c` running from now; with the lock held.
  void Begin(Call& c);
  // Ends the call in flight on `c` with `stats`; with the lock held, which
  // is released meanwhile to wake the waiters and log.
  void Complete(Call& c, const VolumeStats& stats, std::unique_lock<std::mutex>& lock);
  // Runs the call on `c` on this thread; with the lock held, released
  // during the call.
  VolumeStats Run(Call& c, const VolumeProbes& probes, std::unique_lock<std::mutex>& lock);

  // Marks the call in flight on `c` given up on, once; with the lock held.
  // True the first time, when it is to be logged.
  bool GiveUp(Call& c);
  // Logs the calls just given up on, with `names` as listed; releases the lock.
  void LogGivenUp(const std::vector<std::pair<Call*, const std::string*>>& given, std::unique_lock<std::mutex>& lock);

  // Calls in flight on the whole table, read without the lock.
  int Running() const { return running_.load(std::memory_order_relaxed); }

  std::mutex mu;  // guards every Call of the table, the map and what follows
  std::condition_variable done;
  // Scrapes waiting for a call, and the calls queued for them to make
  // meanwhile: their threads are held anyway.
  int waiters = 0;
  std::vector<std::shared_ptr<Call>> forWaiters;

 private:
  std::map<std::pair<std::string, bool>, std::weak_ptr<Call>> calls_;
  std::atomic<int> running_{0};
};

// The table of the host's calls, one for the process.
std::shared_ptr<CallTable> SystemCallTable();

}  // namespace kestrine::volume
