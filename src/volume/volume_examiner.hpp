#pragma once

// Examines the configured volumes for scrapes. At most one examination per
// volume is in flight at any time: a scrape that finds one still running
// waits for that same call. A scrape with a deadline (its own, or the time
// limit) hands the calls to a few caller threads and waits against that one
// deadline for all of them; a volume that has not answered by then reads as
// a failed one.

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
  // up). A scrape that has no call to wait for is not cancelled. Blocks the
  // calling thread, at most until the scrape's deadline or `timeout` from
  // now, whichever comes first, when either is set.
  std::optional<std::vector<VolumeStats>> Examine(const exposition::ScrapeContext& scrape) const;

  std::size_t Size() const;

 private:
  struct State;
  // Shared with the caller threads: a call stuck in a hung file system may
  // outlive the examiner.
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::volume
