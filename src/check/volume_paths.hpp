#pragma once

// Each volume examined the way a scrape would, now: a path that does not
// exist, or a mount_point path with nothing mounted on it, reads as a
// failed volume. A hung mount does not hold the check up past its limit.

#include <chrono>
#include <string>
#include <vector>

#include "volume/volume_stats.hpp"

namespace kestrine::check {

struct PathToProbe {
  std::string path;
  bool mountPoint = false;
};

// Why each volume would fail ("" when it would not), in order; one that has
// not answered within `limit` reads "did not answer within N s". The calls
// run on a thread of their own, left behind when one hangs.
std::vector<std::string> ProbePaths(const std::vector<PathToProbe>& volumes, const volume::VolumeProbes& probes,
                                    std::chrono::milliseconds limit);

}  // namespace kestrine::check
