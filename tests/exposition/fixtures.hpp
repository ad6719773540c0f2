/*
 * Supplies sample sources for registries under test, together with a fixed pair of volumes and the
 * text expected for them. VolumeLikeCollector turns a list of volumes into samples, RegistryWith
 * puts such a collector into a new registry, and FuncCollector leaves the samples to a callback.
 * kTwoVolumesText is tied to TwoVolumes and to the descriptors: a changed name, help text or
 * figure has to be changed there as well. That text lists families by name, volumes with root
 * first and labels alphabetically, none of which is the order of collection.
 */
#pragma once

// Collectors for the exposition tests: a volume-like collector with the seven
// gauges, and one that sends whatever samples a test hands it.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exposition/metric.hpp"
#include "exposition/metrics_registry.hpp"

namespace kestrine::exposition::testing {

// Plain input figures in bytes. Nothing checks that used and free add up to total, so a test may
// hand in any combination.
struct FakeVolume {
  std::string name;
  std::string path;
  std::string fstype;
  double total = 0;
  double used = 0;
  double free = 0;
};

// Emits seven gauges per volume, in the order the real collector uses, with
// labels declared as name, path, fstype.
class VolumeLikeCollector : public Collector {
 public:
  // Builds the descriptors once. Samples carry pointers to elements of descs_, so the vector must
  // not be changed afterwards and the collector must outlive the samples it has sent.
  explicit VolumeLikeCollector(std::vector<FakeVolume> volumes) : volumes_(std::move(volumes)) {
    auto desc = [](const char* name, const char* help) {
      return Desc{name, help, {"name", "path", "fstype"}, MetricType::Gauge};
    };
    // The order here must match the values array in Collect, since the two are paired by index.
    descs_ = {desc("volume_bytes_total", "Total number of bytes in the volume"),
              desc("volume_bytes_used", "Number of bytes used in the volume"),
              desc("volume_bytes_free", "Number of bytes free in the volume"),
              desc("volume_percent_used", "Percentage of volume used"),
              desc("volume_gigabytes_total", "Total storage capacity in gigabytes"),
              desc("volume_gigabytes_used", "Number of gigabytes used in the volume"),
              desc("volume_gigabytes_free", "Number of gigabytes free in the volume")};
  }

  // Adds nothing to the vector, so the descriptors first appear on the collected samples.
  void Describe(std::vector<const Desc*>&) const override {}  // like the exporter's registry

  void Collect(SampleSink& out) const override {
    // This is the reciprocal of 2^30, so multiplying by it converts bytes to GiB: 107374182400
    // becomes exactly 100.
    constexpr double kGiB = 1.0 / 1073741824.0;
    for (const FakeVolume& v : volumes_) {
      // Values follow the order of the label names in the descriptors: name, path, fstype.
      // Swapping two of them would still compile but put them under the wrong labels.
      const LabelValues labels{v.name, v.path, v.fstype};
      // The percent figure is a plain ratio, not multiplied by 100: half full gives 0.5. A total
      // of 0 with used 0 is 0.0 / 0.0, which yields NaN.
      const double values[7] = {v.total,        v.used,        v.free,       v.used / v.total,
                                v.total * kGiB, v.used * kGiB, v.free * kGiB};
      for (int i = 0; i < 7; ++i) out.push_back({&descs_[i], labels, values[i]});
    }
  }

 private:
  std::vector<FakeVolume> volumes_;
  std::vector<Desc> descs_;
};

// Sends the samples that `fill` writes; descriptors live in `descs`.
class FuncCollector : public Collector {
 public:
  using Fill = std::function<void(SampleSink&)>;
  // The callback runs anew on every Collect, so whatever it captures by reference must live as
  // long as the collector is in use. The pointers in `described` are not owned either; left out,
  // Describe adds nothing.
  explicit FuncCollector(Fill fill, std::vector<const Desc*> described = {})
      : fill_(std::move(fill)), described_(std::move(described)) {}
  void Describe(std::vector<const Desc*>& out) const override {
    out.insert(out.end(), described_.begin(), described_.end());
  }
  void Collect(SampleSink& out) const override { fill_(out); }

 private:
  Fill fill_;
  std::vector<const Desc*> described_;
};

// The two volumes most tests use, collected in reverse of their sorted order:
// one with no statistics (NaN ratio), one of 100 GiB half full.
inline std::vector<FakeVolume> TwoVolumes() {
  // The fields are name, path, fstype, total, used and free. The second volume has 53687091200
  // bytes used, which is 50 GiB.
  return {{"scratch", "/mnt/scratch", "unknown", 0, 0, 0},
          {"root", "/", "ext4", 107374182400.0, 53687091200.0, 53687091200.0}};
}

// The registry keeps the collector alive after this function returns, and with it the descriptors
// and strings its samples refer to. Hold on to the returned pointer while a gathered result is
// being read.
inline std::shared_ptr<MetricsRegistry> RegistryWith(std::vector<FakeVolume> volumes) {
  auto r = std::make_shared<MetricsRegistry>();
  (void)r->Register(std::make_shared<VolumeLikeCollector>(std::move(volumes)));
  return r;
}

// The text exposition of TwoVolumes().
inline constexpr const char* kTwoVolumesText =
    R"(# HELP volume_bytes_free Number of bytes free in the volume
# TYPE volume_bytes_free gauge
volume_bytes_free{fstype="ext4",name="root",path="/"} 5.36870912e+10
volume_bytes_free{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_bytes_total Total number of bytes in the volume
# TYPE volume_bytes_total gauge
volume_bytes_total{fstype="ext4",name="root",path="/"} 1.073741824e+11
volume_bytes_total{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_bytes_used Number of bytes used in the volume
# TYPE volume_bytes_used gauge
volume_bytes_used{fstype="ext4",name="root",path="/"} 5.36870912e+10
volume_bytes_used{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_gigabytes_free Number of gigabytes free in the volume
# TYPE volume_gigabytes_free gauge
volume_gigabytes_free{fstype="ext4",name="root",path="/"} 50
volume_gigabytes_free{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_gigabytes_total Total storage capacity in gigabytes
# TYPE volume_gigabytes_total gauge
volume_gigabytes_total{fstype="ext4",name="root",path="/"} 100
volume_gigabytes_total{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_gigabytes_used Number of gigabytes used in the volume
# TYPE volume_gigabytes_used gauge
volume_gigabytes_used{fstype="ext4",name="root",path="/"} 50
volume_gigabytes_used{fstype="unknown",name="scratch",path="/mnt/scratch"} 0
# HELP volume_percent_used Percentage of volume used
# TYPE volume_percent_used gauge
volume_percent_used{fstype="ext4",name="root",path="/"} 0.5
volume_percent_used{fstype="unknown",name="scratch",path="/mnt/scratch"} NaN
)";

}  // namespace kestrine::exposition::testing
