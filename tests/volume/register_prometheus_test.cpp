#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "exposition/metrics_registry.hpp"
#include "fake_statfs.hpp"
#include "volume/registry.hpp"
#include "volume/volume_collector.hpp"

namespace kestrine::volume {
namespace {

using testing::FakeStatfs;

std::shared_ptr<Registry> VolumeRegistry(std::initializer_list<VolumeOption> entries,
                                         const FakeStatfs& fake) {
  VolumeOpts opts;
  for (const auto& e : entries) opts.Volume.push_back(std::make_shared<VolumeOption>(e));
  auto reg = NewRegistry();
  reg->Register(NewVolumeCollector(std::move(opts), fake.Func()));
  return reg;
}

TEST(RegisterPrometheus, GatheringYieldsTheSevenFamilies) {
  FakeStatfs fake;
  fake.Set("/", testing::kWorkedExt4);
  exposition::MetricsRegistry prom;
  ASSERT_FALSE(prom.Register(VolumeRegistry({{"root", "/"}, {"root", "/srv"}}, fake)));

  const auto got = prom.Gather();
  EXPECT_TRUE(got.errors.empty());
  ASSERT_EQ(got.families.size(), 7u);
  EXPECT_EQ(got.families.front().desc->name, "volume_bytes_free");
  EXPECT_EQ(got.families.back().desc->name, "volume_percent_used");
  for (const auto& f : got.families) EXPECT_EQ(f.count, 2u) << f.desc->name;
}

TEST(RegisterPrometheus, RepeatedVolumeFailsTheGathering) {
  FakeStatfs fake;
  fake.Set("/", testing::kWorkedExt4);
  exposition::MetricsRegistry prom;
  ASSERT_FALSE(prom.Register(VolumeRegistry({{"root", "/"}, {"root", "/"}}, fake)));
  // One error per repeated sample, one repeated sample per family.
  EXPECT_EQ(prom.Gather().errors.size(), 7u);
}

TEST(RegisterPrometheusDeathTest, RefusalAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  exposition::MetricsRegistry prom;
  RegisterPrometheus(prom);
  EXPECT_DEATH(RegisterPrometheus(prom), "register exporter registry");
}

}  // namespace
}  // namespace kestrine::volume
