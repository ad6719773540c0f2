/*
 * Keeps the latest reload's outcome and the time of the last good one in two atomics, which
 * Succeeded and Failed write and Collect reads without a lock.
 */
#include "lifecycle/reload_status.hpp"

#include <chrono>

namespace kestrine::lifecycle {

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ReloadStatus::ReloadStatus()
    : successful_{"kestrine_config_last_reload_successful",
                  "Whether the last configuration reload attempt was successful.",
                  {},
                  exposition::MetricType::Gauge},
      timestamp_{"kestrine_config_last_reload_success_timestamp_seconds",
                 "Timestamp of the last successful configuration reload.",
                 {},
                 exposition::MetricType::Gauge},
      since_(now()) {}

void ReloadStatus::Succeeded() {
  // Stored before the flag, while Collect loads the flag first: a scrape that sees this success
  // also sees its time.
  since_.store(now());
  ok_.store(true);
}

// Leaves the time alone: a success at 100 and a failure at 160 read as 0 and 100.
void ReloadStatus::Failed() { ok_.store(false); }

void ReloadStatus::Describe(std::vector<const exposition::Desc*>& out) const {
  // Points into this object, which must outlive any use of the pointers.
  out.push_back(&successful_);
  out.push_back(&timestamp_);
}

void ReloadStatus::Collect(exposition::SampleSink& out) const {
  out.push_back({&successful_, {}, ok_.load() ? 1.0 : 0.0});
  out.push_back({&timestamp_, {}, since_.load()});
}

}  // namespace kestrine::lifecycle
