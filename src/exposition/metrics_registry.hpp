#pragma once

// The metrics registry: collectors registered at start-up, gathered anew at
// every scrape into checked, grouped and sorted families.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exposition/desc_cache.hpp"
#include "exposition/format.hpp"
#include "exposition/gather_result.hpp"
#include "exposition/metric.hpp"
#include "exposition/scrape_context.hpp"
#include "util/error.hpp"

namespace kestrine::exposition {

class MetricsRegistry {
 public:
  MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Adds a collector. Refuses a null or already registered collector, an
  // invalid descriptor, and a descriptor that another registered one already
  // declares. A collector that declares nothing is checked only when gathered.
  kestrine::Error Register(std::shared_ptr<Collector> collector);

  // Puts `next` in the place of the registered `old`, checked as Register
  // checks it against the others. Gatherings already running finish with
  // `old`, which they keep alive.
  kestrine::Error Replace(const std::shared_ptr<Collector>& old, std::shared_ptr<Collector> next);

  // Collects every registered collector once. Samples without a valid
  // descriptor, with a wrong number or invalid label values, described
  // differently from others of the same name, or repeating the name and label
  // values of an earlier sample are left out and reported as errors.
  // Thread-safe; concurrent calls each gather fully.
  GatherResult Gather(const ScrapeContext& scrape = {}) const;

  // Gathers and encodes in one step when the only registered collector
  // renders from a prepared frame: appends the families in `format` to `out`
  // and returns nothing. Otherwise, or when the gathering has errors, returns
  // the gathering as Gather does, for the caller to report or encode.
  std::optional<GatherResult> GatherEncoded(Format format, std::string& out, const ScrapeContext& scrape = {}) const;
  // The smallest limit of the registered collectors' own; zero when none
  // has one.
  std::chrono::nanoseconds TimeLimit() const;
  // Tells every registered collector that a scrape due at `due` is coming.
  void Expect(ScrapeContext::Clock::time_point due) const;

 private:
  using CollectorList = std::vector<std::shared_ptr<Collector>>;

  std::shared_ptr<const CollectorList> snapshot() const;
  // The collector's descriptors, compiled and checked on their own.
  Result<std::vector<std::shared_ptr<const FamilyDesc>>> describe(const Collector& collector);
  // An error when `compiled` names a family that `described` (or an earlier
  // one of `compiled`) already declares.
  static kestrine::Error checkClashes(const std::vector<std::shared_ptr<const FamilyDesc>>& described,
                                      const std::vector<std::shared_ptr<const FamilyDesc>>& compiled);

  mutable std::mutex mu_;  // guards collectors_ and described_
  std::shared_ptr<const CollectorList> collectors_;
  std::vector<std::shared_ptr<const FamilyDesc>> described_;
  mutable DescCache cache_;
  // Samples of the previous gathering: sizes the next one's buffer.
  mutable std::atomic<std::size_t> lastSampleCount_{0};
};

}  // namespace kestrine::exposition
