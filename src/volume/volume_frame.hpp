#pragma once

// Turns the statistics of every configured volume into the seven gauges of
// each: as samples for the registry, or written straight into a frame that
// was rendered once for the volume list.

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exposition/format.hpp"
#include "exposition/metric.hpp"
#include "exposition/table_frame.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

struct VolumeOption;

// The seven gauges in the order a volume's samples are written: bytes total,
// used, free, percent used, gigabytes total, used, free.
using VolumeDescs = std::array<const exposition::Desc*, 7>;

class VolumeFrame {
 public:
  // Renders everything that does not depend on statfs. The descriptors and
  // options must outlive the frame.
  VolumeFrame(const VolumeDescs& descs, std::vector<const VolumeOption*> volumes);

  // The volumes, in list order, whose statistics a scrape hands in.
  const std::vector<const VolumeOption*>& Volumes() const { return volumes_; }

  // Appends the scrape for `stats` (one per volume, in list order) in
  // `format`. Returns false and appends nothing when the registry would
  // report errors instead (repeated volumes, a label that is not UTF-8) or
  // when an fstype is not one of the table's: AppendSamples then gives what
  // the registry needs to answer.
  bool Encode(exposition::Format format, std::span<const VolumeStats> stats, std::string& out) const;

  // Seven samples per volume, volumes in list order. Label values view the
  // options and static text.
  void AppendSamples(std::span<const VolumeStats> stats, exposition::SampleSink& out) const;

 private:
  VolumeDescs descs_;
  std::vector<const VolumeOption*> volumes_;
  std::unique_ptr<const exposition::TableFrame> table_;  // null if the labels cannot take this shape
};

}  // namespace kestrine::volume
