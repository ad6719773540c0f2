/*
 * Checks the step from a volume list file to samples: loading registers one collector on a
 * registry, and collecting from it runs a statfs function for the listed paths and fills a sink. A
 * fake statfs supplies the figures, so the sample tests do not depend on the host's disks. A list
 * that cannot be read is returned as an error by loadVolumeMetrics, while initVolumeMetrics ends
 * the process.
 */
#include "volume/volume_metrics.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_statfs.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::volume {
namespace {

using ::testing::HasSubstr;
using testing::FakeStatfs;

class VolumeMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string Write(const std::string& name, const std::string& text) { return dir_.Write(name, text); }
  std::string Missing() const { return dir_ / "absent.yaml"; }

  support::TempDir dir_{"kestrine-volume"};
};

TEST_F(VolumeMetricsTest, MissingListIsAnErrorAndRegistersNothing) {
  auto reg = NewRegistry();
  const kestrine::Error err = loadVolumeMetrics(*reg, Missing(), FakeStatfs().Func());
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr(Missing()));
  // A failed load must leave the registry as it was, with no half-built collector behind.
  EXPECT_TRUE(reg->GetMetrics()->empty());
}

TEST_F(VolumeMetricsTest, UnreadableListExitsWithStatusTwo) {
  // The forking style keeps this fixture's directory, so the child reports
  // the same path and leaves nothing behind.
  GTEST_FLAG_SET(death_test_style, "fast");
  auto reg = NewRegistry();
  const std::string path = Missing();
  // The call runs in a child process, and the pattern is matched against what the child wrote to
  // stderr.
  EXPECT_EXIT(initVolumeMetrics(*reg, path), ::testing::ExitedWithCode(2), HasSubstr(path));
}

TEST_F(VolumeMetricsTest, EntriesBecomeOneCollectorInFileOrder) {
  const std::string path = Write("list.yaml",
                                 "log:\n  level: info\n"
                                 "monitor_volumes:\n"
                                 "  - name: root\n    path: /\n"
                                 "  - name: root\n    path: /\n"
                                 "  - path: /srv\n");
  FakeStatfs fake;
  fake.Set("/", testing::kWorkedExt4);
  auto reg = NewRegistry();
  ASSERT_FALSE(loadVolumeMetrics(*reg, path, fake.Func()));
  ASSERT_EQ(reg->GetMetrics()->size(), 1u);

  exposition::SampleSink sink;
  reg->Collect(sink);
  // Nothing validated: the repeat and the unnamed entry are both kept.
  ASSERT_EQ(sink.size(), 21u);
  // The repeated path is asked about twice: results are not shared between entries.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"/", "/", "/srv"}));
  EXPECT_EQ(sink[7].labelValues[0], "root");
  EXPECT_EQ(sink[14].labelValues[0], "");
  EXPECT_EQ(sink[14].labelValues[1], "/srv");
  // The fake was given no figures for /srv, so its call fails, yet the entry still yields its
  // samples.
  EXPECT_EQ(sink[14].labelValues[2], "unknown");
}

TEST_F(VolumeMetricsTest, EmptyListRegistersACollectorThatYieldsNothing) {
  const std::string path = Write("empty.yaml", "");
  auto reg = NewRegistry();
  ASSERT_FALSE(loadVolumeMetrics(*reg, path, FakeStatfs().Func()));
  // An empty list still gets its collector; it is the collecting that gives nothing.
  ASSERT_EQ(reg->GetMetrics()->size(), 1u);
  exposition::SampleSink sink;
  reg->Collect(sink);
  EXPECT_TRUE(sink.empty());
}

}  // namespace
}  // namespace kestrine::volume
