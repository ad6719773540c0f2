#pragma once

// What each exposition format calls a metric type.

#include <string_view>

#include "exposition/metric.hpp"

namespace kestrine::exposition {

struct MetricTypeNames {
  std::string_view text;        // "# TYPE" word and the protobuf text value message: "gauge"
  std::string_view protoEnum;   // the protobuf enum value's name: "GAUGE"
  int protoNumber;              // that enum value's number on the wire
  unsigned protoValueField;     // the metric message's field that carries the value
};

const MetricTypeNames& NamesOf(MetricType type);

// NamesOf(type).text.
std::string_view TypeName(MetricType type);

}  // namespace kestrine::exposition
