#pragma once

// A descriptor checked and pre-rendered once, so that each scrape only does
// the work that depends on its samples.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exposition/metric.hpp"
#include "exposition/metric_type.hpp"
#include "util/error.hpp"

namespace kestrine::exposition {

struct FamilyDesc {
  std::string name;
  std::string help;
  MetricType type = MetricType::Gauge;
  std::vector<std::string> declaredLabels;  // as declared; label values come in this order
  std::vector<std::string> labelNames;      // sorted byte-wise: the order of output
  std::vector<std::uint8_t> order;          // order[k]: index of labelNames[k] in declaredLabels
  // Why samples of this descriptor cannot be exposed; empty when they can.
  kestrine::Error invalid;

  // Text format: "# HELP ...\n# TYPE ...\n"; the text before each label value
  // ("name{a=\"", then "\",b=\""); and the line start of a sample without labels.
  std::string textHeader;
  std::vector<std::string> textLabelOpen;
  std::string textNoLabels;

  // Delimited protocol buffers: the family's name, help and type fields; the
  // name field of each label pair; the tag of the metric's value message.
  std::string protoHeader;
  std::vector<std::string> protoLabelName;
  char protoValueTag = 0;

  // The value of the sample's k-th label in output order.
  std::string_view LabelValue(const Sample& s, std::size_t k) const { return s.labelValues[order[k]]; }
};

// Checks and renders a descriptor. Never fails: a descriptor that cannot be
// exposed comes back with `invalid` set.
std::shared_ptr<const FamilyDesc> CompileDesc(const Desc& desc);

// True when both describe the same family: name, help, type and label names.
bool SameDescription(const FamilyDesc& a, const Desc& b);
bool SameDescription(const FamilyDesc& a, const FamilyDesc& b);

}  // namespace kestrine::exposition
