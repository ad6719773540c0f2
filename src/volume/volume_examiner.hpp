#pragma once

// Examines the configured volumes for scrapes. At most one call per path is
// in flight at any time, in the whole process (see CallTable): a scrape that
// finds one running waits for that same call, no longer than its deadline.
// A scrape makes its calls on its own thread, in list order. When one of
// them stalls in a scrape with a deadline, the volumes after it go to the
// call pool (CallPool, watched by the StallWatch), so that a reply
// made at the deadline (a late scrape, which reads what answered since the
// scrape began and makes no call) has them; a path whose call was given up
// on is not waited for again until it answers.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exposition/scrape_context.hpp"
#include "util/duration.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

struct ExaminedVolume {
  std::string name;  // for the log lines about a volume
  std::string path;
  bool mountPoint = false;  // fails unless the path is the root of a mount
};

class VolumeExaminer {
 public:
  // A zero or negative `timeout` means no limit of its own: without a
  // scrape's deadline a hung volume holds up the scrape until it answers or
  // the scrape is cancelled.
  VolumeExaminer(std::vector<ExaminedVolume> volumes, VolumeProbes probes, util::Duration timeout);
  ~VolumeExaminer();
  VolumeExaminer(const VolumeExaminer&) = delete;
  VolumeExaminer& operator=(const VolumeExaminer&) = delete;

  // The stats of every volume in list order; nothing once the scrape's
  // token has fired while waiting for a volume (it is then marked given
  // up). A scrape that has no call to wait for is not cancelled. With a
  // deadline (the scrape's, or `timeout` from now, whichever comes first) a
  // volume still in flight then reads as failed ("timeout"), and no call
  // starts after it; a call made here may still hold the thread past it.
  // A late scrape returns at once.
  std::optional<std::vector<VolumeStats>> Examine(const exposition::ScrapeContext& scrape) const;

  // A scrape due at `due` is on its way and may be answered late. While a
  // call of this list hangs and holds scrapes that have no deadline (or
  // wait for it), its other volumes are read again, by a scrape that waits
  // or else on the call pool, so that the late reply finds them answered
  // since it came even if no worker is free for it.
  void Expect(exposition::ScrapeContext::Clock::time_point due) const;

  // The limit of the list's own, or zero.
  util::Duration Timeout() const;
  std::size_t Size() const;

 private:
  struct State;
  struct Walk;
  // Shared with the cancel callbacks of scrapes that wait and the tasks of
  // the call pool.
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::volume
