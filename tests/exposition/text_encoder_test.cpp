/*
 * Compares the text EncodeText writes for whole gatherings with literal expected output, from the
 * golden fixture down to a registry without collectors.
 */
#include "exposition/text_encoder.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "exposition/fixtures.hpp"

namespace kestrine::exposition {
namespace {

using testing::FuncCollector;

TEST(EncodeText, TwoVolumesGolden) {
  const auto registry = testing::RegistryWith(testing::TwoVolumes());
  const GatherResult g = registry->Gather();
  ASSERT_TRUE(g.errors.empty());
  std::string out;
  EncodeText(g, out);
  EXPECT_EQ(out, testing::kTwoVolumesText);
}

TEST(EncodeText, EscapingTypesAndUnlabelledSamples) {
  // Declared as b, a, so the first value given belongs to b, while the output has to list a first.
  static const Desc kCounter{"odd_total", "Help with \\ and\nnewline \"as is\"", {"b", "a"}, MetricType::Counter};
  static const Desc kUntyped{"plain", "", {}, MetricType::Untyped};
  MetricsRegistry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<FuncCollector>([](SampleSink& out) {
    out.push_back({&kCounter, {"quote\"d", "back\\slash\nnl"}, 3});
    out.push_back({&kUntyped, {}, -std::numeric_limits<double>::infinity()});
  })));
  std::string out;
  EncodeText(registry.Gather(), out);
  // In the raw string each backslash stands for itself. Help escapes backslashes and line breaks
  // but not quotes, label values escape all three, and the space ending the HELP line of plain is
  // part of the output.
  EXPECT_EQ(out, R"(# HELP odd_total Help with \\ and\nnewline "as is"
# TYPE odd_total counter
odd_total{a="back\\slash\nnl",b="quote\"d"} 3
# HELP plain 
# TYPE plain untyped
plain -Inf
)");
}

TEST(EncodeText, EmptyGatheringWritesNothing) {
  MetricsRegistry registry;
  std::string out;
  EncodeText(registry.Gather(), out);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kestrine::exposition
