/*
 * Examines volumes one after another on a detached thread while the caller waits up to a limit,
 * then returns whatever results are there. Both sides hold the same Probing through a shared_ptr,
 * so it lives until the later of them is finished, and its mutex guards the results and the count.
 */
#include "check/volume_paths.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/core.h>

namespace kestrine::check {

namespace {

// Shared with the probing thread, which may outlive the call.
struct Probing {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> results;
  // Counts the finished volumes, so it is also the index of the one being examined; results below
  // it are final.
  std::size_t done = 0;
};

}  // namespace

std::vector<std::string> ProbePaths(const std::vector<PathToProbe>& volumes, const volume::VolumeProbes& probes,
                                    std::chrono::milliseconds limit) {
  auto state = std::make_shared<Probing>();
  state->results.resize(volumes.size());
  // The lambda holds copies of `volumes` and `probes`, because the caller's own may be gone while
  // the thread still runs.
  std::thread([state, volumes, probes] {
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      // Called without the lock; a hang here while holding it would block the caller as well.
      const volume::VolumeStats stats = volume::ExamineVolume(volumes[i].path, volumes[i].mountPoint, probes);
      std::lock_guard lock(state->mu);
      state->results[i] = std::string(stats.error);
      state->done = i + 1;
      state->changed.notify_all();
    }
  }).detach();

  std::unique_lock lock(state->mu);
  // An empty list satisfies this at once, as 0 equals 0.
  state->changed.wait_for(lock, limit, [&] { return state->done == volumes.size(); });
  std::vector<std::string> out = state->results;
  const std::string late =
      fmt::format("did not answer within {} s", std::chrono::duration<double>(limit).count());
  // The lock is still held, so the count matches the copied results. With 4 volumes and `done` at
  // 2, entries 0 and 1 keep their results, 2 reads as late and 3 as not examined.
  for (std::size_t i = state->done; i < out.size(); ++i) out[i] = i == state->done ? late : "not examined: an earlier volume hangs";
  return out;
}

}  // namespace kestrine::check
