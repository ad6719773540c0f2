#include "volume/volume_stats.hpp"

#include <sys/vfs.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fake_statfs.hpp"
#include "volume/fs_type_names.hpp"

namespace kestrine::volume {
namespace {

using testing::FakeFs;
using testing::FakeStatfs;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct StatsCase {
  const char* name;
  FakeFs fs;
  const char* fstype;
  double total, used, free, ratio;
};

void ExpectStats(const VolumeStats& got, const StatsCase& c) {
  EXPECT_EQ(got.fstype, c.fstype);
  EXPECT_EQ(got.total, c.total);
  EXPECT_EQ(got.used, c.used);
  EXPECT_EQ(got.free, c.free);
  if (std::isnan(c.ratio)) {
    EXPECT_TRUE(std::isnan(got.ratio)) << got.ratio;
  } else {
    EXPECT_DOUBLE_EQ(got.ratio, c.ratio);
  }
}

TEST(GetVolumeStats, SizesFromBlockSizeAndAvailableBlocks) {
  const StatsCase cases[] = {
      // Reserved blocks count as used (0.75, not 0.7); f_frsize is ignored.
      {"worked example", testing::kWorkedExt4, "ext4", 4096000, 3072000, 1024000, 0.75},
      {"100 GiB half full", testing::kHalfFullXfs, "xfs", 107374182400.0, 53687091200.0,
       53687091200.0, 0.5},
      {"full volume", {0x9123683E, 10, 0, 0, 512, 512}, "btrfs", 5120, 5120, 0, 1.0},
      {"zero blocks keeps fstype", {0x01021994, 0, 0, 0, 4096, 4096}, "tmpfs", 0, 0, 0, kNaN},
      // Products and the difference wrap around modulo 2^64.
      {"total wraps to zero", {0xEF53, std::uint64_t{1} << 62, 0, 0, 4, 4}, "ext4", 0, 0, 0, kNaN},
      {"available above total wraps used",
       {0xEF53, 10, 20, 20, 4096, 4096},
       "ext4",
       40960,
       static_cast<double>(kMax - 40960 + 1),
       81920,
       static_cast<double>(kMax - 40960 + 1) / 40960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStatfs fake;
    fake.Set("/v", c.fs);
    ExpectStats(GetVolumeStats("/v", fake.Func()), c);
  }
}

TEST(GetVolumeStats, FailedCallReadsUnknownZerosAndNaN) {
  FakeStatfs fake;  // knows no path
  ExpectStats(GetVolumeStats("/missing", fake.Func()),
              {"failure", {}, "unknown", 0, 0, 0, kNaN});
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"/missing"});
}

TEST(GetVolumeStats, PathIsPassedUnchanged) {
  FakeStatfs fake;
  fake.Set("data/../x/", testing::kWorkedExt4);
  EXPECT_EQ(GetVolumeStats("data/../x/", fake.Func()).fstype, "ext4");
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"data/../x/"});
}

TEST(FsTypeName, MapsKnownMagicsAndNothingElse) {
  const struct {
    std::int64_t magic;
    const char* name;
  } cases[] = {
      {0x01021994, "tmpfs"},   {0xEF53, "ext4"},          {0x52654973, "reiserfs"},
      {0x5346544E, "ntfs"},    {0x58465342, "xfs"},       {0x9123683E, "btrfs"},
      {0x61756673, "aufs"},    {0x794C7630, "overlayfs"}, {0xF15F, "ecryptfs"},
      {0x4d44, "unknown"},  // vfat
      {0x6969, "unknown"},  // nfs
      {0, "unknown"},
      {-1, "unknown"},
      {0x1'0000'EF53, "unknown"},  // same low 32 bits as ext4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.magic);
    EXPECT_EQ(FsTypeName(c.magic), c.name);
  }
}

TEST(GetVolumeStats, UnknownFileSystemStillReportsSizes) {
  FakeStatfs fake;
  FakeFs vfat = testing::kWorkedExt4;
  vfat.type = 0x4d44;
  fake.Set("/boot/efi", vfat);
  ExpectStats(GetVolumeStats("/boot/efi", fake.Func()),
              {"vfat", {}, "unknown", 4096000, 3072000, 1024000, 0.75});
}

TEST(GetVolumeStats, RealStatfsMatchesTheHost) {
  struct statfs st {};
  ASSERT_EQ(::statfs("/", &st), 0);
  const VolumeStats got = GetVolumeStats("/");
  const auto total = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_bsize);
  EXPECT_EQ(got.fstype, FsTypeName(st.f_type));
  EXPECT_EQ(got.total, static_cast<double>(total));
  // Free space may move between the two calls; the split must still add up.
  EXPECT_EQ(got.used + got.free, got.total);
  if (total > 0) {
    EXPECT_GE(got.ratio, 0.0);
    EXPECT_LE(got.ratio, 1.0);
  }
}

TEST(GetVolumeStats, RealStatfsOfMissingPathIsUnknown) {
  const auto missing = std::filesystem::temp_directory_path() / "kestrine-volume-no-such-dir" / "x";
  const VolumeStats got = GetVolumeStats(missing.string());
  ExpectStats(got, {"missing", {}, "unknown", 0, 0, 0, kNaN});
}

}  // namespace
}  // namespace kestrine::volume
