// Gathering and encoding one scrape of 10 volumes (7 families, 70 samples)
// from a fake collector, per format and compression, with the heap
// allocations each scrape makes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "exposition/metric.hpp"
#include "exposition/metrics_registry.hpp"
#include "exposition/scrape.hpp"
#include "exposition/text_encoder.hpp"
#include "support/allocation_counter.hpp"

namespace {

using namespace kestrine::exposition;

// Seven gauges per volume, as the volume collector writes them.
class FakeVolumes : public Collector {
 public:
  // The order of the names fixes each family's index in descs_; Collect lists its values in that
  // same order, so a change to one needs the same change in the other.
  explicit FakeVolumes(int count) {
    const char* names[7][2] = {{"volume_bytes_total", "Total number of bytes in the volume"},
                               {"volume_bytes_used", "Number of bytes used in the volume"},
                               {"volume_bytes_free", "Number of bytes free in the volume"},
                               {"volume_percent_used", "Percentage of volume used"},
                               {"volume_gigabytes_total", "Total storage capacity in gigabytes"},
                               {"volume_gigabytes_used", "Number of gigabytes used in the volume"},
                               {"volume_gigabytes_free", "Number of gigabytes free in the volume"}};
    for (auto& n : names) descs_.push_back({n[0], n[1], {"name", "path", "fstype"}, MetricType::Gauge});
    for (int i = 0; i < count; ++i) {
      volumes_.push_back({"volume" + std::to_string(i), "/mnt/data/volume" + std::to_string(i)});
    }
  }
  // Adds nothing to the list: the descriptors reach the registry only through the samples that
  // Collect pushes.
  void Describe(std::vector<const Desc*>&) const override {}
  // Volume i has (i + 1) * 100 GiB, 37% of it used plus i * 4096 bytes, so sizes differ between
  // volumes. For volume 0 that is 100 GiB in total, 37 used and 63 free, with volume_percent_used
  // as the fraction 0.37.
  void Collect(SampleSink& out) const override {
    // The reciprocal of 2^30, so multiplying bytes by it gives GiB: 107374182400 becomes 100.
    constexpr double kGiB = 1.0 / 1073741824.0;
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
      const double total = 107374182400.0 * static_cast<double>(i + 1);
      const double used = total * 0.37 + 4096.0 * static_cast<double>(i);
      const double free = total - used;
      // The values follow the label names given in the constructor: name, path, fstype. Volumes 0,
      // 3, 6 and 9 are xfs, the others ext4.
      const LabelValues labels{volumes_[i].first, volumes_[i].second, i % 3 ? "ext4" : "xfs"};
      const double values[7] = {total, used, free, used / total, total * kGiB, used * kGiB, free * kGiB};
      // Samples go out volume by volume, so those of one family are not adjacent. Each one points
      // at its descriptor instead of owning it.
      for (int k = 0; k < 7; ++k) out.push_back({&descs_[k], labels, values[k]});
    }
  }

 private:
  // Filled in the constructor and not changed after it; growing it later could move the
  // descriptors that samples point to.
  std::vector<Desc> descs_;
  std::vector<std::pair<std::string, std::string>> volumes_;
};

// Built on the first call and then shared, so no benchmark times the registration.
const MetricsRegistry& registry() {
  static const auto r = [] {
    auto reg = std::make_unique<MetricsRegistry>();
    (void)reg->Register(std::make_shared<FakeVolumes>(10));
    return reg;
  }();
  return *r;
}

void runScrape(benchmark::State& state, const char* accept, const char* acceptEncoding) {
  const MetricsRegistry& reg = registry();
  (void)Scrape(reg, accept, acceptEncoding);  // warm caches and per-thread state
  std::size_t bytes = 0;
  // Read after the warm-up scrape, so first-time allocations stay out of the count.
  const long before = kestrine::support::allocations.load();
  for (auto _ : state) {
    // A new reply each time, so allocating and freeing its body is part of the measured cost.
    ScrapeReply reply = Scrape(reg, accept, acceptEncoding);
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  const long allocs = kestrine::support::allocations.load() - before;
  // A mean over the whole loop: 500 allocations in 100 iterations show as 5.
  state.counters["allocs_per_scrape"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

constexpr const char* kDelimited =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
constexpr const char* kProtoText =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text";
constexpr const char* kProtoCompact =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text";
// OpenMetrics has no q and so weighs 1, ahead of plain text at 0.5 and anything else at 0.1.
constexpr const char* kScraperAccept =
    "application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

void BM_ScrapeText(benchmark::State& s) { runScrape(s, "", ""); }
void BM_ScrapeTextScraperAccept(benchmark::State& s) { runScrape(s, kScraperAccept, ""); }
void BM_ScrapeProtoDelimited(benchmark::State& s) { runScrape(s, kDelimited, ""); }
void BM_ScrapeProtoText(benchmark::State& s) { runScrape(s, kProtoText, ""); }
void BM_ScrapeProtoCompactText(benchmark::State& s) { runScrape(s, kProtoCompact, ""); }
// Same Accept value as BM_ScrapeText, so the difference between the two is the cost of
// compression.
void BM_ScrapeTextGzip(benchmark::State& s) { runScrape(s, "", "gzip"); }
void BM_ScrapeTextZstd(benchmark::State& s) { runScrape(s, "", "zstd"); }

// The two halves of a text scrape.
void BM_GatherOnly(benchmark::State& state) {
  const MetricsRegistry& reg = registry();
  for (auto _ : state) benchmark::DoNotOptimize(reg.Gather());
}
void BM_EncodeTextOnly(benchmark::State& state) {
  // Gathered once before the loop, so every iteration encodes the same samples and the time holds
  // no gathering.
  const GatherResult g = registry().Gather();
  std::string out;
  for (auto _ : state) {
    // Keeps the capacity, so the string grows in the first pass and is reused after it.
    out.clear();
    EncodeText(g, out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_GatherOnly);
BENCHMARK(BM_EncodeTextOnly);
BENCHMARK(BM_ScrapeText);
BENCHMARK(BM_ScrapeTextScraperAccept);
BENCHMARK(BM_ScrapeProtoDelimited);
BENCHMARK(BM_ScrapeProtoText);
BENCHMARK(BM_ScrapeProtoCompactText);
BENCHMARK(BM_ScrapeTextGzip);
BENCHMARK(BM_ScrapeTextZstd);

}  // namespace

BENCHMARK_MAIN();
