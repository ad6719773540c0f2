#pragma once

// How the last reload went, as two gauges named like a Prometheus server's
// own, so that the same alert fits: kestrine_config_last_reload_successful
// (1 after a good reload or at start, 0 after a refused one) and
// kestrine_config_last_reload_success_timestamp_seconds.

#include <atomic>
#include <vector>

#include "exposition/metric.hpp"

namespace kestrine::lifecycle {

class ReloadStatus : public exposition::Collector {
 public:
  // Counts the start as a good load, at the current time.
  ReloadStatus();

  void Succeeded();
  void Failed();

  void Describe(std::vector<const exposition::Desc*>& out) const override;
  void Collect(exposition::SampleSink& out) const override;

 private:
  exposition::Desc successful_;
  exposition::Desc timestamp_;
  std::atomic<bool> ok_{true};
  std::atomic<double> since_;  // seconds since the epoch, of the last good load
};

}  // namespace kestrine::lifecycle
