#pragma once

// The collector of the seven volume gauges (and, when asked, the details).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "exposition/frame_collector.hpp"
#include "exposition/metric.hpp"
#include "util/duration.hpp"
#include "volume/metric.hpp"
#include "volume/registry.hpp"
#include "volume/volume_examiner.hpp"
#include "volume/volume_frame.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

// One configured volume.
struct VolumeOption {
  std::string Name;
  std::string Path;
  bool MountPoint = false;  // fails unless Path is the root of a mount
};

struct VolumeOpts {
  std::vector<std::shared_ptr<VolumeOption>> Volume;  // in the order of the list
  bool Details = false;  // inodes, read-only and volume_error beside the seven gauges
};

// Immutable after construction. It owns its options, so the samples' label
// values can view the names and paths for as long as the collector lives.
// The list never changes, so everything a scrape writes apart from the
// statfs results is rendered once, when the collector is built.
class VolumeCollector : public Metric, public exposition::FrameCollector {
 public:
  VolumeCollector(VolumeOpts opts, VolumeProbes probes, util::Duration volumeTimeout = {});
  VolumeCollector(const VolumeCollector&) = delete;
  VolumeCollector& operator=(const VolumeCollector&) = delete;

  // The seven descriptors in field order, then those of the details.
  void Describe(std::vector<const exposition::Desc*>& out) const;
  // Seven samples per volume (more with the details), volumes in list
  // order, from one examination of each (see VolumeExaminer). Writes
  // nothing when the scrape is cancelled while it waits for a volume.
  void Collect(exposition::SampleSink& out, const exposition::ScrapeContext& scrape = {}) const override;

  // The same scrape written straight into the prepared frame.
  const exposition::FrameCollector* Frame() const override { return this; }
  bool CollectEncoded(exposition::Format format, std::string& out, exposition::SampleSink& samples,
                      const exposition::ScrapeContext& scrape) const override;

  const VolumeOpts& Options() const { return volumeOptions_; }
  const VolumeExaminer& Examiner() const { return examiner_; }
  util::Duration Timeout() const { return volumeTimeout_; }
  std::chrono::nanoseconds TimeLimit() const override { return std::chrono::nanoseconds(examiner_.Timeout().ns); }
  void Expect(exposition::ScrapeContext::Clock::time_point due) const override { examiner_.Expect(due); }

 private:
  // One examination of each volume, in list order, into `out`; false when
  // the scrape was cancelled while it waited.
  bool examine(std::vector<VolumeStats>& out, const exposition::ScrapeContext& scrape) const;
  // The gauges' descriptors in the order samples are written.
  VolumeDescs gauges() const;

  exposition::Desc volumeBytesTotal_;
  exposition::Desc volumeBytesUsed_;
  exposition::Desc volumeBytesFree_;
  exposition::Desc volumeGigabytesTotal_;
  exposition::Desc volumeGigabytesUsed_;
  exposition::Desc volumeGigabytesFree_;
  exposition::Desc volumePercentUsed_;
  exposition::Desc volumeInodesTotal_;
  exposition::Desc volumeInodesFree_;
  exposition::Desc volumeInodesUsed_;
  exposition::Desc volumeReadonly_;
  exposition::Desc volumeError_;
  VolumeOpts volumeOptions_;
  util::Duration volumeTimeout_;
  VolumeExaminer examiner_;
  VolumeFrame frame_;  // views the descriptors and options above
};

// Builds the descriptors once; `probes` default to the host's calls. A
// positive `volumeTimeout` bounds how long a scrape waits for its volumes.
std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, VolumeProbes probes = {},
                                                    util::Duration volumeTimeout = {});
// The same with the host's mount check.
std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn,
                                                    util::Duration volumeTimeout = {});

// The volume collectors registered in `registry`, in order.
std::vector<std::shared_ptr<VolumeCollector>> VolumeCollectors(const Registry& registry);

}  // namespace kestrine::volume
