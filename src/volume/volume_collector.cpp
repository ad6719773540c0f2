#include "volume/volume_collector.hpp"

#include <utility>

namespace kestrine::volume {
namespace {

constexpr const char* kNamespace = "volume";
// 2^-30 is exact in double precision, so multiplying gives the same result as
// dividing by 1073741824.
constexpr double kPerGigabyte = 1.0 / 1073741824.0;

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
      examiner_(examined(volumeOptions_), std::move(statfsFn), volumeTimeout) {}

void VolumeCollector::Describe(std::vector<const exposition::Desc*>& out) const {
  out.push_back(&volumeBytesTotal_);
  out.push_back(&volumeBytesUsed_);
  out.push_back(&volumeBytesFree_);
  out.push_back(&volumeGigabytesTotal_);
  out.push_back(&volumeGigabytesUsed_);
  out.push_back(&volumeGigabytesFree_);
  out.push_back(&volumePercentUsed_);
}

void VolumeCollector::Collect(exposition::SampleSink& out) const {
  const std::optional<std::vector<VolumeStats>> stats = examiner_.Examine(CancelScope::Current());
  if (!stats) return;  // nobody is waiting for this scrape any more
  std::size_t i = 0;
  for (const auto& opt : volumeOptions_.Volume) {
    if (!opt) continue;
    const VolumeStats& s = (*stats)[i++];
    const exposition::LabelValues labels{opt->Name, opt->Path, s.fstype};
    out.push_back({&volumeBytesTotal_, labels, s.total});
    out.push_back({&volumeBytesUsed_, labels, s.used});
    out.push_back({&volumeBytesFree_, labels, s.free});
    out.push_back({&volumePercentUsed_, labels, s.ratio});
    out.push_back({&volumeGigabytesTotal_, labels, s.total * kPerGigabyte});
    out.push_back({&volumeGigabytesUsed_, labels, s.used * kPerGigabyte});
    out.push_back({&volumeGigabytesFree_, labels, s.free * kPerGigabyte});
  }
}

std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn,
                                                    util::Duration volumeTimeout) {
  return std::make_shared<VolumeCollector>(std::move(opts), std::move(statfsFn), volumeTimeout);
}

}  // namespace kestrine::volume
