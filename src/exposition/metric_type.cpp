/*
 * Maps each metric type to a constant row of the names and numbers the formats use for it.
 */
#include "exposition/metric_type.hpp"

namespace kestrine::exposition {

namespace {

constexpr MetricTypeNames kCounter{"counter", "COUNTER", 0, 3};
constexpr MetricTypeNames kGauge{"gauge", "GAUGE", 1, 2};
constexpr MetricTypeNames kUntyped{"untyped", "UNTYPED", 3, 5};

}  // namespace

const MetricTypeNames& NamesOf(MetricType type) {
  switch (type) {
    case MetricType::Counter: return kCounter;
    case MetricType::Gauge: return kGauge;
    case MetricType::Untyped: return kUntyped;
  }
  // Reached only by a value outside the enum, which is then treated as untyped.
  return kUntyped;
}

std::string_view TypeName(MetricType type) { return NamesOf(type).text; }

}  // namespace kestrine::exposition
