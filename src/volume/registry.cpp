/*
 * Holds the registered metrics as an immutable list behind a shared pointer and passes each
 * request on to them. Readers take a snapshot under the lock and call the metrics after releasing
 * it, so a slow collection does not hold up Register. The free functions work on one process-wide
 * registry, made on first need.
 */
#include "volume/registry.hpp"

#include <mutex>
#include <utility>

namespace kestrine::volume {

std::shared_ptr<Registry> defaultRegistry;

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  // The exclusive lock covers both copy and swap; otherwise two calls at once could each copy the
  // old list and lose an entry.
  auto next = std::make_shared<MetricList>(*metrics_);
  next->push_back(std::move(metric));
  metrics_ = std::move(next);
}

std::shared_ptr<const MetricList> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Describe(std::vector<const exposition::Desc*>&) const {}

void Registry::Collect(exposition::SampleSink& out) const { CollectFor(out, {}); }

void Registry::CollectFor(exposition::SampleSink& out, const exposition::ScrapeContext& scrape) const {
  const auto metrics = GetMetrics();
  for (const auto& m : *metrics) {
    if (m) m->Collect(out, scrape);
  }
}

const exposition::FrameCollector* Registry::Frame() const {
  const auto metrics = GetMetrics();
  // With none, several or a null entry there is no frame, as one metric's frame would not stand
  // for the whole list.
  return metrics->size() == 1 && metrics->front() ? metrics->front()->Frame() : nullptr;
}

std::chrono::nanoseconds Registry::TimeLimit() const {
  std::chrono::nanoseconds least{};
  const auto metrics = GetMetrics();  // alive through the loop
  for (const auto& m : *metrics) {
    if (m) least = exposition::ShorterLimit(least, m->TimeLimit());
  }
  return least;
}

void Registry::Expect(exposition::ScrapeContext::Clock::time_point due) const {
  const auto metrics = GetMetrics();  // alive through the loop
  for (const auto& m : *metrics) {
    if (m) m->Expect(due);
  }
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

void InitDefaultRegistry() {
  // Nothing locks this check, so the first call must not race with another.
  if (!defaultRegistry) defaultRegistry = NewRegistry();
}

void Register(std::shared_ptr<Metric> metric) {
  InitDefaultRegistry();
  defaultRegistry->Register(std::move(metric));
}

}  // namespace kestrine::volume
