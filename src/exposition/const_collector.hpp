#pragma once

// A collector of one sample that never changes, such as a build's
// information gauge ("..._build_info{version=...} 1").

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exposition/metric.hpp"

namespace kestrine::exposition {

class ConstCollector : public Collector {
 public:
  ConstCollector(Desc desc, std::vector<std::string> labelValues, double value)
      : desc_(std::move(desc)), labelValues_(std::move(labelValues)), value_(value) {}

  void Describe(std::vector<const Desc*>& out) const override { out.push_back(&desc_); }
  void Collect(SampleSink& out) const override {
    Sample s{&desc_, {}, value_};
    for (const std::string& v : labelValues_) s.labelValues.push_back(v);
    out.push_back(s);
  }

 private:
  Desc desc_;
  std::vector<std::string> labelValues_;  // the samples' views point here
  double value_;
};

}  // namespace kestrine::exposition
