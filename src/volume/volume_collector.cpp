/*
 * Turns a configured volume list into gauge samples. The constructor builds the descriptors, an
 * examiner that measures the volumes and a frame that knows the labels; a scrape then asks the
 * examiner for fresh stats and hands them to the frame, which writes samples or encodes the reply
 * directly. The details setting is fixed at construction and decides which gauges exist.
 */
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

// The reason goes into a fourth label, after name, path and fstype.
exposition::Desc newErrorDesc() {
  exposition::Desc d = newGaugeDesc("error", "Whether the volume could not be examined (1, with the reason) or could (0)");
  d.variableLabels.push_back("error");
  return d;
}

std::vector<ExaminedVolume> examined(const VolumeOpts& opts) {
  std::vector<ExaminedVolume> out;
  for (const auto& opt : opts.Volume) {
    // Null entries are skipped here and in `listed` alike. The frame gets the stats without names,
    // so both lists must keep the same entries in the same order.
    if (opt) out.push_back({opt->Name, opt->Path, opt->MountPoint});
  }
  return out;
}

// The pointers stay owned by `opts`, which must outlive whatever keeps them.
std::vector<const VolumeOption*> listed(const VolumeOpts& opts) {
  std::vector<const VolumeOption*> out;
  out.reserve(opts.Volume.size());
  for (const auto& opt : opts.Volume) {
    if (opt) out.push_back(opt.get());
  }
  return out;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// `examiner_` and `frame_` read `volumeOptions_`, and the frame is given the addresses of the
// descriptors, so those members must be declared before them. The parameter `opts` has been moved
// from by then, hence the use of the member.
VolumeCollector::VolumeCollector(VolumeOpts opts, VolumeProbes probes, util::Duration volumeTimeout)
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
      volumeInodesTotal_(newGaugeDesc("inodes_total", "Total number of inodes in the volume")),
      volumeInodesFree_(newGaugeDesc("inodes_free", "Number of inodes free in the volume")),
      volumeInodesUsed_(newGaugeDesc("inodes_used", "Number of inodes used in the volume")),
      volumeReadonly_(newGaugeDesc("readonly", "Whether the volume is mounted read-only (1) or not (0)")),
      volumeError_(newErrorDesc()),
      volumeOptions_(std::move(opts)),
      volumeTimeout_(volumeTimeout),
      examiner_(examined(volumeOptions_), std::move(probes), volumeTimeout),
      frame_(gauges(), volumeOptions_.Details ? &volumeError_ : nullptr, listed(volumeOptions_)) {}

VolumeDescs VolumeCollector::gauges() const {
  // Samples are written in this order: bytes, then the ratio, then gigabytes.
  VolumeDescs out{&volumeBytesTotal_,    &volumeBytesUsed_,     &volumeBytesFree_,    &volumePercentUsed_,
                  &volumeGigabytesTotal_, &volumeGigabytesUsed_, &volumeGigabytesFree_};
  if (volumeOptions_.Details) {
    // The error gauge is left out, because the constructor hands it to the frame separately.
    out.insert(out.end(), {&volumeInodesTotal_, &volumeInodesFree_, &volumeInodesUsed_, &volumeReadonly_});
  }
  return out;
}

void VolumeCollector::Describe(std::vector<const exposition::Desc*>& out) const {
  out.push_back(&volumeBytesTotal_);
  out.push_back(&volumeBytesUsed_);
  out.push_back(&volumeBytesFree_);
  out.push_back(&volumeGigabytesTotal_);
  out.push_back(&volumeGigabytesUsed_);
  out.push_back(&volumeGigabytesFree_);
  out.push_back(&volumePercentUsed_);
  // Seven descriptors are declared without details and twelve with them; a gauge added to `gauges`
  // belongs here as well.
  if (!volumeOptions_.Details) return;
  out.insert(out.end(), {&volumeInodesTotal_, &volumeInodesFree_, &volumeInodesUsed_, &volumeReadonly_, &volumeError_});
}

// On false `out` is left as it was, so it may still hold the stats of an earlier scrape.
bool VolumeCollector::examine(std::vector<VolumeStats>& out, const exposition::ScrapeContext& scrape) const {
  std::optional<std::vector<VolumeStats>> stats = examiner_.Examine(scrape);
  if (!stats) return false;  // nobody is waiting for this scrape any more
  out = std::move(*stats);
  return true;
}

void VolumeCollector::Collect(exposition::SampleSink& out, const exposition::ScrapeContext& scrape) const {
  thread_local std::vector<VolumeStats> stats;
  // Returning here matters: the buffer belongs to the thread and outlives the call, so going on
  // would write an earlier scrape's readings, perhaps another collector's.
  if (!examine(stats, scrape)) return;
  frame_.AppendSamples(stats, out);
}

// True means that `out` is the whole answer and `samples` was not touched; false means that the
// samples went to `samples` instead.
bool VolumeCollector::CollectEncoded(exposition::Format format, std::string& out, exposition::SampleSink& samples,
                                     const exposition::ScrapeContext& scrape) const {
  thread_local std::vector<VolumeStats> stats;
  if (!examine(stats, scrape)) {
    out.clear();  // the reply goes nowhere
    return true;
  }
  // When the frame cannot encode, the stats already taken are written as samples, so the volumes
  // are not examined twice for one scrape.
  if (frame_.Encode(format, stats, out)) return true;
  frame_.AppendSamples(stats, samples);
  return false;
}

std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, VolumeProbes probes,
                                                    util::Duration volumeTimeout) {
  return std::make_shared<VolumeCollector>(std::move(opts), std::move(probes), volumeTimeout);
}

// Wraps the lone statfs function in a set of probes and goes on to the overload above.
std::shared_ptr<VolumeCollector> NewVolumeCollector(VolumeOpts opts, StatfsFunc statfsFn,
                                                    util::Duration volumeTimeout) {
  return NewVolumeCollector(std::move(opts), VolumeProbes(std::move(statfsFn)), volumeTimeout);
}

std::vector<std::shared_ptr<VolumeCollector>> VolumeCollectors(const Registry& registry) {
  std::vector<std::shared_ptr<VolumeCollector>> out;
  const auto metrics = registry.GetMetrics();  // alive through the loop
  for (const auto& m : *metrics) {
    // The cast gives null for other kinds of metric and for null entries, so both are passed over;
    // registration order is kept.
    if (auto c = std::dynamic_pointer_cast<VolumeCollector>(m)) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kestrine::volume
