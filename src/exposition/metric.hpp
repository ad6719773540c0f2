#pragma once

// The data every collector speaks: descriptors built once, samples made per
// gathering. Plain structs; the registry and the encoders work on them.

#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/scrape_context.hpp"

namespace kestrine::exposition {

enum class MetricType { Counter, Gauge, Untyped };

// One metric family's description. Built once, never changed; samples point at it.
struct Desc {
  std::string fqName;
  std::string help;
  std::vector<std::string> variableLabels;  // in declared order
  MetricType type = MetricType::Gauge;
};

// Label values in the order of the descriptor's variable labels. The views
// must stay valid until the gathering that received the sample has ended
// (collectors point them at their own long-lived strings or static text).
class LabelValues {
 public:
  static constexpr std::size_t kMax = 8;
  LabelValues() = default;
  LabelValues(std::initializer_list<std::string_view> values) {
    for (auto v : values) push_back(v);
  }
  void push_back(std::string_view v) {
    if (size_ < kMax) values_[size_++] = v;
  }
  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t i) const { return values_[i]; }
  const std::string_view* begin() const { return values_.data(); }
  const std::string_view* end() const { return values_.data() + size_; }

 private:
  std::array<std::string_view, kMax> values_{};
  std::size_t size_ = 0;
};

struct Sample {
  const Desc* desc = nullptr;
  LabelValues labelValues;
  double value = 0;
};

// Receives the samples of one gathering.
using SampleSink = std::vector<Sample>;

class FrameCollector;

// Something the metrics registry can gather from.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(std::vector<const Desc*>& out) const = 0;
  virtual void Collect(SampleSink& out) const = 0;
  // Collect for one scrape: a collector that waits on something gives up
  // when the scrape is cancelled or its deadline comes.
  virtual void CollectFor(SampleSink& out, const ScrapeContext&) const { Collect(out); }
  // The same collection rendered from a prepared frame, when this collector
  // has one; it lives as long as the collector.
  virtual const FrameCollector* Frame() const { return nullptr; }
  // How long a collection may take at most by the collector's own setting,
  // or zero for no limit.
  virtual std::chrono::nanoseconds TimeLimit() const { return {}; }
  // A scrape whose reply is due at `due` is on its way; it may be answered
  // late, from what the collector has read by then. A collector whose
  // readings can be held up may start them now.
  virtual void Expect(ScrapeContext::Clock::time_point /*due*/) const {}
};

// The shorter of two time limits, zero (or less) standing for none.
inline std::chrono::nanoseconds ShorterLimit(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
  if (a.count() <= 0) return b;
  if (b.count() <= 0) return a;
  return b < a ? b : a;
}

}  // namespace kestrine::exposition
