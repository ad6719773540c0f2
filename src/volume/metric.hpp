#pragma once

// What the exporter's Registry drives: something that writes samples.

#include <chrono>

#include "exposition/frame_collector.hpp"
#include "exposition/metric.hpp"

namespace kestrine::volume {

class Metric {
 public:
  virtual ~Metric() = default;
  // Writes zero or more samples into `out` for one scrape. Label views must
  // stay valid for the whole gathering.
  virtual void Collect(exposition::SampleSink& out, const exposition::ScrapeContext& scrape = {}) const = 0;
  // The same collection rendered from a prepared frame, when there is one;
  // it lives as long as this Metric.
  virtual const exposition::FrameCollector* Frame() const { return nullptr; }
  // The most a collection may take by this metric's own setting; zero for
  // no limit.
  virtual std::chrono::nanoseconds TimeLimit() const { return {}; }
  // A scrape due at `due` is coming (see exposition::Collector::Expect).
  virtual void Expect(exposition::ScrapeContext::Clock::time_point /*due*/) const {}
};

}  // namespace kestrine::volume
