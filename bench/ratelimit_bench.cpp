// Cost of admission on the metrics path: one token take, granted or refused,
// alone and with several request threads sharing the bucket.

#include <benchmark/benchmark.h>

#include <limits>

#include "ratelimit/rate_limiter.hpp"

namespace {

using kestrine::ratelimit::NewManualRateLimiter;
using kestrine::ratelimit::RateLimiter;
using kestrine::util::Duration;

// Never runs dry within a run.
RateLimiter& bigBucket() {
  static auto limiter = *NewManualRateLimiter(Duration::Seconds(1), std::numeric_limits<std::int64_t>::max());
  return *limiter;
}

RateLimiter& emptyBucket() {
  static auto limiter = [] {
    auto l = *NewManualRateLimiter(Duration::Seconds(1), 1);
    (void)l->Get();
    return l;
  }();
  return *limiter;
}

void BM_GetGranted(benchmark::State& state) {
  RateLimiter& limiter = bigBucket();
  for (auto _ : state) benchmark::DoNotOptimize(limiter.Get());
}
BENCHMARK(BM_GetGranted)->ThreadRange(1, 4)->UseRealTime();

void BM_GetRefused(benchmark::State& state) {
  RateLimiter& limiter = emptyBucket();
  for (auto _ : state) benchmark::DoNotOptimize(limiter.Get());
}
BENCHMARK(BM_GetRefused)->ThreadRange(1, 4)->UseRealTime();

// Takers race one refiller for a small bucket: mixes grants, refusals and CAS retries.
void BM_GetWithTicks(benchmark::State& state) {
  static auto limiter = *NewManualRateLimiter(Duration::Seconds(1), 16);
  for (auto _ : state) {
    if (state.thread_index() == 0) limiter->Tick();
    benchmark::DoNotOptimize(limiter->Get());
  }
}
BENCHMARK(BM_GetWithTicks)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
