// Cost of one scrape of the volume collector: statfs plus the samples, and
// how many heap allocations a scrape makes once the sink has grown; and of a
// whole scrape of 10 volumes with statfs faked.

#include <sys/vfs.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "exposition/metrics_registry.hpp"
#include "exposition/scrape.hpp"
#include "support/allocation_counter.hpp"
#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {
namespace {

int fakeStatfs(const char*, struct statfs* out) {
  out->f_type = 0xEF53;
  out->f_blocks = 1000;
  out->f_bavail = 250;
  out->f_bsize = 4096;
  return 0;
}

VolumeOpts makeOpts(int n, const std::string& path) {
  VolumeOpts opts;
  for (int i = 0; i < n; ++i) {
    opts.Volume.push_back(
        std::make_shared<VolumeOption>(VolumeOption{"volume-" + std::to_string(i), path}));
  }
  return opts;
}

void runCollect(benchmark::State& state, const std::shared_ptr<Registry>& reg) {
  exposition::SampleSink sink;
  reg->Collect(sink);  // let the sink reach its size once, as a reused one would
  long allocs = 0;
  for (auto _ : state) {
    sink.clear();
    const long before = support::allocations.load(std::memory_order_relaxed);
    reg->Collect(sink);
    allocs += support::allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sink.data());
  }
  state.counters["samples"] = static_cast<double>(sink.size());
  state.counters["allocs_per_scrape"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["volumes_per_s"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_CollectFakeStatfs(benchmark::State& state) {
  auto reg = NewRegistry();
  reg->Register(NewVolumeCollector(makeOpts(static_cast<int>(state.range(0)), "/v"), &fakeStatfs));
  runCollect(state, reg);
}
BENCHMARK(BM_CollectFakeStatfs)->Arg(1)->Arg(16)->Arg(256);

void BM_CollectRealStatfs(benchmark::State& state) {
  auto reg = NewRegistry();
  reg->Register(NewVolumeCollector(makeOpts(static_cast<int>(state.range(0)), "/")));
  runCollect(state, reg);
}
BENCHMARK(BM_CollectRealStatfs)->Arg(1)->Arg(16);

// A whole scrape as the metrics path serves it, statfs aside: the volume
// collector over 10 volumes, gathered, checked, sorted and encoded.
void BM_ScrapeFakeStatfs(benchmark::State& state, const char* acceptEncoding) {
  auto volumes = NewRegistry();
  volumes->Register(NewVolumeCollector(makeOpts(10, "/mnt/data"), &fakeStatfs));
  exposition::MetricsRegistry reg;
  if (reg.Register(volumes)) state.SkipWithError("cannot register");
  (void)exposition::Scrape(reg, "", acceptEncoding);  // per-thread compressors, sized buffers
  long allocs = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const long before = support::allocations.load(std::memory_order_relaxed);
    exposition::ScrapeReply reply = exposition::Scrape(reg, "", acceptEncoding);
    allocs += support::allocations.load(std::memory_order_relaxed) - before;
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.counters["allocs_per_scrape"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_ScrapeFakeStatfs, text, "");
BENCHMARK_CAPTURE(BM_ScrapeFakeStatfs, gzip, "gzip");
BENCHMARK_CAPTURE(BM_ScrapeFakeStatfs, zstd, "zstd");

// Sizes that change at every call, so that no number's text can be reused.
std::atomic<std::uint64_t> gTick{0};
int changingStatfs(const char*, struct statfs* out) {
  const std::uint64_t t = gTick.fetch_add(1, std::memory_order_relaxed);
  out->f_type = 0xEF53;
  out->f_blocks = 26214400 + t % 7;
  out->f_bavail = 13107200 - t % 1000003;
  out->f_bsize = 4096;
  return 0;
}

// Whole scrapes as the metrics path makes them (one reply reused per
// thread), by number of volumes: CPU, heap allocations and bytes allocated
// per scrape once the buffers have grown.
void BM_ScrapeVolumes(benchmark::State& state, const char* acceptEncoding, bool changing, bool details = false) {
  const auto n = static_cast<int>(state.range(0));
  auto volumes = NewRegistry();
  VolumeOpts opts;
  opts.Details = details;
  for (int i = 0; i < n; ++i) {
    opts.Volume.push_back(std::make_shared<VolumeOption>(
        VolumeOption{"volume-" + std::to_string(i), "/srv/volumes/pv-" + std::to_string(i)}));
  }
  volumes->Register(NewVolumeCollector(std::move(opts), changing ? &changingStatfs : &fakeStatfs));
  exposition::MetricsRegistry reg;
  if (reg.Register(volumes)) state.SkipWithError("cannot register");
  exposition::ScrapeReply reply;
  exposition::Scrape(reg, "", acceptEncoding, reply);  // buffers reach their size
  long allocs = 0, bytes = 0;
  for (auto _ : state) {
    const long before = support::allocations.load(std::memory_order_relaxed);
    const long beforeBytes = support::allocatedBytes.load(std::memory_order_relaxed);
    exposition::Scrape(reg, "", acceptEncoding, reply);
    allocs += support::allocations.load(std::memory_order_relaxed) - before;
    bytes += support::allocatedBytes.load(std::memory_order_relaxed) - beforeBytes;
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.counters["allocs_per_scrape"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["alloc_bytes_per_scrape"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.counters["ns_per_volume"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["body_bytes"] = static_cast<double>(reply.body.size());
}
BENCHMARK_CAPTURE(BM_ScrapeVolumes, text, "", false)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_ScrapeVolumes, text_changing, "", true)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_ScrapeVolumes, gzip, "gzip", false)->Arg(10)->Arg(1000);
// volume_details: inodes, read-only and volume_error beside the seven; the
// extra ns_per_volume against the lines above is what the details cost.
BENCHMARK_CAPTURE(BM_ScrapeVolumes, text_details, "", false, true)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_ScrapeVolumes, text_changing_details, "", true, true)->Arg(10)->Arg(1000)->Arg(10000);

// A scrape of 10 volumes with and without a deadline (the scraper's timeout
// header), the process's CPU counted.
void BM_ScrapeDeadline(benchmark::State& state, bool deadline) {
  auto volumes = NewRegistry();
  volumes->Register(NewVolumeCollector(makeOpts(10, "/"), SystemStatfs()));
  exposition::MetricsRegistry reg;
  if (reg.Register(volumes)) state.SkipWithError("cannot register");
  exposition::ScrapeReply reply;
  exposition::ScrapeContext scrape;
  exposition::Scrape(reg, "", "", reply, scrape);
  for (auto _ : state) {
    if (deadline) scrape.deadline = exposition::ScrapeContext::Clock::now() + std::chrono::seconds(10);
    exposition::Scrape(reg, "", "", reply, scrape);
    benchmark::DoNotOptimize(reply.body.data());
  }
}
BENCHMARK_CAPTURE(BM_ScrapeDeadline, none, false)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_CAPTURE(BM_ScrapeDeadline, header, true)->MeasureProcessCPUTime()->UseRealTime();

void BM_GetVolumeStatsRoot(benchmark::State& state) {
  const std::string root = "/";
  for (auto _ : state) benchmark::DoNotOptimize(GetVolumeStats(root));
}
BENCHMARK(BM_GetVolumeStatsRoot);

}  // namespace
}  // namespace kestrine::volume

BENCHMARK_MAIN();
