#pragma once

// The exporter's collector registry: a list of Metric collectors that the
// metrics client gathers from as one collector.

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "exposition/metric.hpp"
#include "volume/metric.hpp"

namespace kestrine::exposition {
class MetricsRegistry;
}

namespace kestrine::volume {

using MetricList = std::vector<std::shared_ptr<Metric>>;

class Registry : public exposition::Collector {
 public:
  // Appends at the end; duplicates are not checked.
  void Register(std::shared_ptr<Metric> metric);
  // The list as registered so far. The snapshot stays valid and unchanged
  // even if Register runs afterwards.
  std::shared_ptr<const MetricList> GetMetrics() const;

  // Declares nothing, so the metrics client checks only the samples.
  void Describe(std::vector<const exposition::Desc*>& out) const override;
  // Calls each collector in registration order on the calling thread.
  void Collect(exposition::SampleSink& out) const override;
  void CollectFor(exposition::SampleSink& out, const exposition::ScrapeContext& scrape) const override;
  // The frame of the only registered collector, if it has one: then
  // collecting through it is the same as collecting the registry. Metrics
  // are never removed, so it lives as long as the registry.
  const exposition::FrameCollector* Frame() const override;
  // The smallest limit of the registered metrics; zero when none has one.
  std::chrono::nanoseconds TimeLimit() const override;
  // Passed on to each registered metric.
  void Expect(exposition::ScrapeContext::Clock::time_point due) const override;

 private:
  // Copy-on-write: Register swaps in a longer list, so a reader walking an
  // older snapshot after the lock is released never sees it reallocate.
  std::shared_ptr<const MetricList> metrics_ = std::make_shared<const MetricList>();
  mutable std::shared_mutex mu_;
};

std::shared_ptr<Registry> NewRegistry();

// The process-wide registry; set by InitDefaultRegistry during start-up and
// only read afterwards.
extern std::shared_ptr<Registry> defaultRegistry;

// Creates defaultRegistry unless it exists already.
void InitDefaultRegistry();

// Registers `metric` with defaultRegistry (creating it if start-up has not).
void Register(std::shared_ptr<Metric> metric);

// Hands defaultRegistry to the metrics client's registry. A refusal is a
// programming fault: the message goes to stderr and the process aborts.
void RegisterPrometheus(exposition::MetricsRegistry& promReg);
// The same with a registry of the caller's (start-up passes defaultRegistry).
void RegisterPrometheus(exposition::MetricsRegistry& promReg, std::shared_ptr<Registry> registry);

}  // namespace kestrine::volume
