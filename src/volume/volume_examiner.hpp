#pragma once

// Examines the configured volumes for scrapes. At most one statfs per volume
// is in flight at any time: a scrape that finds a call still running waits
// for that same call. With a time limit a scrape waits at most that long for
// each volume, and a volume that has not answered reads as a failed one.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/cancel_token.hpp"
#include "util/duration.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

struct ExaminedVolume {
  std::string name;  // for the log lines about a volume that stopped answering
  std::string path;
};

// What a failed examination reads: "unknown", zero sizes, a NaN ratio.
VolumeStats FailedVolumeStats();

class VolumeExaminer {
 public:
  // A zero or negative `timeout` means no limit: a hung volume holds up the
  // scrape until it answers or the scrape is cancelled.
  VolumeExaminer(std::vector<ExaminedVolume> volumes, StatfsFunc statfsFn, util::Duration timeout);
  VolumeExaminer(const VolumeExaminer&) = delete;
  VolumeExaminer& operator=(const VolumeExaminer&) = delete;

  // The stats of every volume in list order; nothing once `cancel` (may be
  // null) has fired while waiting for a volume, which is then marked given
  // up. A scrape that has no call to wait for is not cancelled. Blocks the
  // calling thread.
  std::optional<std::vector<VolumeStats>> Examine(util::CancelToken* cancel) const;

  std::size_t Size() const;

 private:
  struct State;
  // Shared with the threads that make the calls under a time limit: a call
  // stuck in a hung file system may outlive the examiner.
  std::shared_ptr<State> state_;
};

// Examinations on this thread, while the scope lives, give up when `token`
// fires: the scrape's client has gone away.
class CancelScope {
 public:
  explicit CancelScope(util::CancelToken* token);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  // The token of the innermost scope on this thread, or null.
  static util::CancelToken* Current();

 private:
  util::CancelToken* previous_;
};

}  // namespace kestrine::volume
