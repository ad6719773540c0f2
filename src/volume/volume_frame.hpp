#pragma once

// Turns the statistics of every configured volume into its gauges: as
// samples for the registry, or written straight into frames that were
// rendered once for the volume list.

#include <cstddef>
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

// The gauges in the order a volume's samples are written: bytes total, used,
// free, percent used, gigabytes total, used, free; with the details also
// inodes total, free, used and read-only. All labelled name, path, fstype.
using VolumeDescs = std::vector<const exposition::Desc*>;

class VolumeFrame {
 public:
  // Renders everything that does not depend on statfs. `error` (null when
  // the details are off) is the family labelled name, path, fstype and
  // error. The descriptors and options must outlive the frame.
  VolumeFrame(VolumeDescs gauges, const exposition::Desc* error, std::vector<const VolumeOption*> volumes);

  // The volumes, in list order, whose statistics a scrape hands in.
  const std::vector<const VolumeOption*>& Volumes() const { return volumes_; }

  // Appends the scrape for `stats` (one per volume, in list order) in
  // `format`. Returns false and appends nothing when the registry would
  // report errors instead (repeated volumes, a label that is not UTF-8) or
  // when a label is not one the frames know: AppendSamples then gives what
  // the registry needs to answer.
  bool Encode(exposition::Format format, std::span<const VolumeStats> stats, std::string& out) const;

  // The samples of every volume, volumes in list order. Label values view
  // the options and static text.
  void AppendSamples(std::span<const VolumeStats> stats, exposition::SampleSink& out) const;

 private:
  VolumeDescs gauges_;
  const exposition::Desc* error_;
  std::vector<const VolumeOption*> volumes_;
  // Null if the labels cannot take this shape.
  std::unique_ptr<const exposition::TableFrame> table_;
  std::unique_ptr<const exposition::TableFrame> errorTable_;
  std::size_t errorAt_ = 0;  // the gauges' families that sort before the error's
};

}  // namespace kestrine::volume
