#pragma once

// The collector of the seven volume gauges.

#include <memory>
#include <string>
#include <vector>

#include "exposition/metric.hpp"
#include "util/duration.hpp"
#include "volume/metric.hpp"
#include "volume/volume_examiner.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

// One configured volume.
struct VolumeOption {
  std::string Name;
  std::string Path;
};

struct VolumeOpts {
  std::vector<std::shared_ptr<VolumeOption>> Volume;  // in the order of the list
};

// Immutable after construction. It owns its options, so the samples' label
// values can view the names and paths for as long as the collector lives.
class VolumeCollector : public Metric {
 public:
  VolumeCollector(VolumeOpts opts, StatfsFunc statfsFn, util::Duration volumeTimeout = {});

  // The seven descriptors in field order.
  void Describe(std::vector<const exposition::Desc*>& out) const;
  // Seven samples per volume, volumes in list order, from one examination of
  // each (see VolumeExaminer). Writes nothing when the scrape is cancelled
  // (CancelScope) while it waits for a volume.
  void Collect(exposition::SampleSink& out) const override;

  const VolumeOpts& Options() const { return volumeOptions_; }
  const VolumeExaminer& Examiner() const { return examiner_; }

 private:
  exposition::Desc volumeBytesTotal_;
  exposition::Desc volumeBytesUsed_;
  exposition::Desc volumeBytesFree_;
  exposition::Desc volumeGigabytesTotal_;
  exposition::Desc volumeGigabytesUsed_;
  exposition::Desc volumeGigabytesFree_;
  exposition::Desc volumePercentUsed_;
  VolumeOpts volumeOptions_;
  VolumeExaminer examiner_;
};

// Builds the descriptors once; `statfsFn` defaults to the host's statfs. A
// positive `volumeTimeout` bounds how long a scrape waits for each volume.
std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn = SystemStatfs(),
                                                    util::Duration volumeTimeout = {});

}  // namespace kestrine::volume
