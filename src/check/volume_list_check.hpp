#pragma once

// Checks a volume list as kestrine reads it at start and at a reload.

#include <chrono>
#include <string>

#include "check/report.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::check {

struct VolumeListCheck {
  volume::VolumeProbes probes;
  // How long the volumes' paths may take to answer, all together.
  std::chrono::milliseconds probeLimit{5000};
};

// Refused: a file that cannot be read or decoded (bad YAML, a value of the
// wrong shape), one without a document or without monitor_volumes, a
// repeated entry. Warned of: unknown keys, entries without name or path,
// paths that fail now (missing, or not a mount point under mount_point).
void CheckVolumeList(const std::string& path, const VolumeListCheck& options, Report& report);

}  // namespace kestrine::check
