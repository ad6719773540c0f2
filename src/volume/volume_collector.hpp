#pragma once

// The collector of the seven volume gauges.

#include <memory>
#include <string>
#include <vector>

#include "exposition/frame_collector.hpp"
#include "exposition/metric.hpp"
#include "util/duration.hpp"
#include "volume/metric.hpp"
#include "volume/volume_examiner.hpp"
#include "volume/volume_frame.hpp"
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
// The list never changes, so everything a scrape writes apart from the
// statfs results is rendered once, when the collector is built.
class VolumeCollector : public Metric, public exposition::FrameCollector {
 public:
  VolumeCollector(VolumeOpts opts, StatfsFunc statfsFn, util::Duration volumeTimeout = {});
  VolumeCollector(const VolumeCollector&) = delete;
  VolumeCollector& operator=(const VolumeCollector&) = delete;

  // The seven descriptors in field order.
  void Describe(std::vector<const exposition::Desc*>& out) const;
  // Seven samples per volume, volumes in list order, from one examination of
  // each (see VolumeExaminer). Writes nothing when the scrape is cancelled
  // (CancelScope) while it waits for a volume.
  void Collect(exposition::SampleSink& out) const override;

  // The same scrape written straight into the prepared frame.
  const exposition::FrameCollector* Frame() const override { return this; }
  bool CollectEncoded(exposition::Format format, std::string& out, exposition::SampleSink& samples) const override;

  const VolumeOpts& Options() const { return volumeOptions_; }
  const VolumeExaminer& Examiner() const { return examiner_; }

 private:
  // One examination of each volume, in list order, into `out`; false when
  // the scrape was cancelled while it waited.
  bool examine(std::vector<VolumeStats>& out) const;

  exposition::Desc volumeBytesTotal_;
  exposition::Desc volumeBytesUsed_;
  exposition::Desc volumeBytesFree_;
  exposition::Desc volumeGigabytesTotal_;
  exposition::Desc volumeGigabytesUsed_;
  exposition::Desc volumeGigabytesFree_;
  exposition::Desc volumePercentUsed_;
  VolumeOpts volumeOptions_;
  VolumeExaminer examiner_;
  VolumeFrame frame_;  // views the descriptors and options above
};

// Builds the descriptors once; `statfsFn` defaults to the host's statfs. A
// positive `volumeTimeout` bounds how long a scrape waits for each volume.
std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn = SystemStatfs(),
                                                    util::Duration volumeTimeout = {});

}  // namespace kestrine::volume
