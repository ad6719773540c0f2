#include "volume/volume_collector.hpp"

#include <utility>

namespace kestrine::volume {
namespace {

constexpr const char* kNamespace = "volume";

exposition::Desc newGaugeDesc(const char* name, const char* help) {
  exposition::Desc d;
  d.fqName = std::string(kNamespace) + "_" + name;
  d.help = help;
  d.variableLabels = {"name", "path", "fstype"};
  d.type = exposition::MetricType::Gauge;
  return d;
}

std::vector<ExaminedVolume> examined(const VolumeOpts& opts) {
  std::vector<ExaminedVolume> out;
  for (const auto& opt : opts.Volume) {
    if (opt) out.push_back({opt->Name, opt->Path});
  }
  return out;
}

std::vector<const VolumeOption*> listed(const VolumeOpts& opts) {
  std::vector<const VolumeOption*> out;
  out.reserve(opts.Volume.size());
  for (const auto& opt : opts.Volume) {
    if (opt) out.push_back(opt.get());
  }
  return out;
}

}  // namespace

VolumeCollector::VolumeCollector(VolumeOpts opts, StatfsFunc statfsFn, util::Duration volumeTimeout)
    : volumeBytesTotal_(newGaugeDesc("bytes_total", "Total number of bytes in the volume")),
      volumeBytesUsed_(newGaugeDesc("bytes_used", "Number of bytes used in the volume")),
      volumeBytesFree_(newGaugeDesc("bytes_free", "Number of bytes free in the volume")),
      volumeGigabytesTotal_(
          newGaugeDesc("gigabytes_total", "Total storage capacity in gigabytes")),
      volumeGigabytesUsed_(
          newGaugeDesc("gigabytes_used", "Number of gigabytes used in the volume")),
      volumeGigabytesFree_(
          newGaugeDesc("gigabytes_free", "Number of gigabytes free in the volume")),
      volumePercentUsed_(newGaugeDesc("percent_used", "Percentage of volume used")),
      volumeOptions_(std::move(opts)),
      examiner_(examined(volumeOptions_), std::move(statfsFn), volumeTimeout),
      // Samples are written in this order: bytes, then the ratio, then gigabytes.
      frame_({&volumeBytesTotal_, &volumeBytesUsed_, &volumeBytesFree_, &volumePercentUsed_, &volumeGigabytesTotal_,
              &volumeGigabytesUsed_, &volumeGigabytesFree_},
             listed(volumeOptions_)) {}

void VolumeCollector::Describe(std::vector<const exposition::Desc*>& out) const {
  out.push_back(&volumeBytesTotal_);
  out.push_back(&volumeBytesUsed_);
  out.push_back(&volumeBytesFree_);
  out.push_back(&volumeGigabytesTotal_);
  out.push_back(&volumeGigabytesUsed_);
  out.push_back(&volumeGigabytesFree_);
  out.push_back(&volumePercentUsed_);
}

bool VolumeCollector::examine(std::vector<VolumeStats>& out) const {
  std::optional<std::vector<VolumeStats>> stats = examiner_.Examine(CancelScope::Current());
  if (!stats) return false;  // nobody is waiting for this scrape any more
  out = std::move(*stats);
  return true;
}

void VolumeCollector::Collect(exposition::SampleSink& out) const {
  thread_local std::vector<VolumeStats> stats;
  if (!examine(stats)) return;
  frame_.AppendSamples(stats, out);
}

bool VolumeCollector::CollectEncoded(exposition::Format format, std::string& out,
                                     exposition::SampleSink& samples) const {
  thread_local std::vector<VolumeStats> stats;
  if (!examine(stats)) {
    out.clear();  // the reply goes nowhere
    return true;
  }
  if (frame_.Encode(format, stats, out)) return true;
  frame_.AppendSamples(stats, samples);
  return false;
}

std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn,
                                                    util::Duration volumeTimeout) {
  return std::make_shared<VolumeCollector>(std::move(opts), std::move(statfsFn), volumeTimeout);
}

}  // namespace kestrine::volume
