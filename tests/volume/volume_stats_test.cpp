/*
 * Checks how one statfs answer becomes a VolumeStats: sizes, used ratio, file system name, inode
 * counts, read-only flag and error text. Fakes feed exact block counts and errno values, and a few
 * tests call the real system and compare with the host. ExamineVolume adds two steps before
 * statfs, refusing paths with a NUL and, when asked, requiring a mount root. The failure tests
 * expect the same shape each time: type "unknown", zero sizes, a NaN ratio, and a reason drawn
 * from a fixed list of texts.
 */
#include "volume/volume_stats.hpp"

#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/statvfs.h>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_statfs.hpp"
#include "volume/fs_type_names.hpp"
#include "volume/volume_error.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::volume {
namespace {

using testing::FakeFs;
using testing::FakeStatfs;

// NaN is unequal to itself, so ExpectStats tests for it with isnan rather than by comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct StatsCase {
  const char* name;
  FakeFs fs;
  const char* fstype;
  double total, used, free, ratio;
};

// Reads only the expected values of the case; name and fs are not used here, which is why callers
// without a table can pass an empty fs. The error text and inode counts are not compared.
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
  // Sizes are blocks times block size: 10 x 512 = 5120 for the full volume. The ratio is used over
  // total, 3072000 / 4096000 = 0.75, and a total of 0 gives NaN. For the wrapping cases, 2^62 x 4
  // = 2^64 becomes 0, and 40960 - 81920 becomes 2^64 - 40960, written as kMax - 40960 + 1 because
  // 2^64 itself does not fit in 64 bits.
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
  // One call and no retry after a failure.
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"/missing"});
}

TEST(GetVolumeStats, PathIsPassedUnchanged) {
  FakeStatfs fake;
  fake.Set("data/../x/", testing::kWorkedExt4);
  EXPECT_EQ(GetVolumeStats("data/../x/", fake.Func()).fstype, "ext4");
  // Any tidying of the path, such as resolving ".." or dropping the last slash, would show up here
  // as a different string.
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"data/../x/"});
}

TEST(FsTypeName, MapsKnownMagicsAndNothingElse) {
  // The magic is a signed 64-bit value and must match in full; cutting it to 32 bits would turn
  // the last case into ext4.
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
  // Only the type differs from the worked ext4 figures, so the sizes and ratio must come out the
  // same as there.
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
  // Both factors are made unsigned 64-bit before multiplying, so that the product follows the same
  // modulo 2^64 arithmetic as the sizes under test.
  const auto total = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_bsize);
  EXPECT_EQ(got.fstype, FsTypeName(st.f_type));
  EXPECT_EQ(got.total, static_cast<double>(total));
  // Free space may move between the two calls; the split must still add up.
  EXPECT_EQ(got.used + got.free, got.total);
  // A root that reports no blocks has a NaN ratio, and both range checks would fail on NaN.
  if (total > 0) {
    EXPECT_GE(got.ratio, 0.0);
    EXPECT_LE(got.ratio, 1.0);
  }
}

TEST(GetVolumeStats, RealStatfsOfMissingPathIsUnknown) {
  // The parent directory is not created either, so the real call fails on the path.
  const auto missing = std::filesystem::temp_directory_path() / "kestrine-volume-no-such-dir" / "x";
  const VolumeStats got = GetVolumeStats(missing.string());
  ExpectStats(got, {"missing", {}, "unknown", 0, 0, 0, kNaN});
}


// Inodes, the read-only flag and the reason come from the same one call.
TEST(GetVolumeStats, InodesReadOnlyAndWhyItFailed) {
  // Used inodes are total less free, 1000 - 300 = 700, but stop at 0 instead of wrapping as the
  // sizes do: 10 total with 12 free gives 0. With a total of 0 the free count is reported as 0
  // too, whatever statfs said. Only the ST_RDONLY bit decides readonly.
  struct Case {
    const char* name;
    std::uint64_t files, ffree;
    long flags;
    int failWith;  // 0: the call succeeds
    double total, free, used;
    bool readonly;
    const char* error;
  } cases[] = {
      {"a fixed table", 1000, 300, 0, 0, 1000, 300, 700, false, ""},
      {"no table (made as needed)", 0, 0, 0, 0, 0, 0, 0, false, ""},
      {"no table, but a free count", 0, 12, 0, 0, 0, 0, 0, false, ""},
      {"more free than total", 10, 12, 0, 0, 10, 12, 0, false, ""},
      {"read-only among other flags", 5, 5, ST_RDONLY | ST_NOSUID | 0x20 /* ST_VALID */, 0, 5, 5, 0, true, ""},
      {"other flags only", 5, 5, ST_NOSUID | ST_NODEV, 0, 5, 5, 0, false, ""},
      {"missing", 0, 0, 0, ENOENT, 0, 0, 0, false, "no such file or directory"},
      {"no permission", 0, 0, 0, EACCES, 0, 0, 0, false, "permission denied"},
      {"a dead network mount", 0, 0, 0, ESTALE, 0, 0, 0, false, "stale file handle"},
      {"no reason given", 0, 0, 0, -1, 0, 0, 0, false, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatfsFunc fn = [&](const char*, struct statfs* out) {
      if (c.failWith != 0) {
        // The value -1 stands for a call that fails with errno 0. Clearing errno matters, since a
        // value left by an earlier case would otherwise supply a reason.
        errno = c.failWith > 0 ? c.failWith : 0;
        return -1;
      }
      *out = testing::ToStatfs(testing::kWorkedExt4);
      out->f_files = c.files;
      out->f_ffree = c.ffree;
      out->f_flags = c.flags;
      return 0;
    };
    const VolumeStats got = GetVolumeStats("/v", fn);
    EXPECT_EQ(got.inodesTotal, c.total);
    EXPECT_EQ(got.inodesFree, c.free);
    EXPECT_EQ(got.inodesUsed, c.used);
    EXPECT_EQ(got.readonly, c.readonly);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.fstype, c.failWith != 0 ? "unknown" : "ext4");
  }
}

// The error texts are the same whatever the locale, lower case, and every one
// a failed examination can give is in the list the frame is built from.
TEST(VolumeError, TextsAreLowerCaseListedOnce) {
  EXPECT_EQ(SystemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "permission denied");
  EXPECT_EQ(SystemErrorText(0), "unknown error");
  EXPECT_EQ(SystemErrorText(100000), "unknown error");
  const auto texts = ErrorTexts();
  // The range runs past both ends of Linux's errno numbers, so known codes and the "unknown error"
  // fallback both have to be in the list.
  for (int e = -1; e < 300; ++e) {
    const std::string_view t = SystemErrorText(e);
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << e;
    for (char ch : t) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << t;
  }
  // These two reasons do not come from errno, so the loop above cannot reach them.
  for (std::string_view t : {kErrorTimeout, kErrorNotMountPoint}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
  }
  // Compares each pair once; a repeated text would break the rule that each reason is listed a
  // single time.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
  }
}

// With the mount check, statfs is only asked once the path is a mount root;
// a path holding a NUL fails whole instead of being cut at the NUL.
TEST(ExamineVolume, MountCheckAndPathsNoCallCanTake) {
  // The paths with a NUL are built with an explicit length, 11 + 1 + 2 = 14 for the first, because
  // a std::string made from a bare literal would end at the NUL. The expected statfsCalls is empty
  // wherever the examination must stop before statfs.
  struct Case {
    const char* name;
    std::string path;
    bool mountPoint;
    int root;  // what the mount check answers; -1 fails with EACCES
    const char* fstype;
    const char* error;
    std::vector<std::string> statfsCalls;
  } cases[] = {
      {"no check asked", "/mnt/backup", false, 0, "ext4", "", {"/mnt/backup"}},
      {"a mount root", "/mnt/backup", true, 1, "ext4", "", {"/mnt/backup"}},
      {"not mounted", "/mnt/backup", true, 0, "unknown", "not a mount point", {}},
      {"the check fails", "/mnt/backup", true, -1, "unknown", "permission denied", {}},
      {"a NUL in the path", std::string("/mnt/backup\0/x", 14), false, 1, "unknown", "invalid argument", {}},
      {"a NUL, checked", std::string("/\0", 2), true, 1, "unknown", "invalid argument", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStatfs fake;
    fake.Set("/mnt/backup", testing::kWorkedExt4);
    std::vector<std::string> checked;
    VolumeProbes probes(fake.Func(), [&](const char* path) {
      checked.emplace_back(path);
      // Set on every call, but it should matter only when root is -1; a plain "not a mount root"
      // answer of 0 must give its own text and not "permission denied".
      errno = EACCES;
      return c.root;
    });
    const VolumeStats got = ExamineVolume(c.path, c.mountPoint, probes);
    EXPECT_EQ(got.fstype, c.fstype);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(fake.Calls(), c.statfsCalls);
    // The mount check runs once when asked for, and not at all for a path with a NUL, which has to
    // be refused before any call taking a C string.
    EXPECT_EQ(checked.size(), c.mountPoint && c.path.find('\0') == std::string::npos ? 1u : 0u);
    if (*c.error != '\0') {
      EXPECT_EQ(got.total, 0);
      EXPECT_TRUE(std::isnan(got.ratio));
    }
  }
}

// The host's mount check, by statx and by comparing devices: "/" and /proc
// are mount roots, a directory made here is not, a missing path fails.
TEST(ExamineVolume, HostMountCheck) {
  support::TempDir dir("kestrine-mount-check");
  ASSERT_TRUE(dir.ok());
  const std::string plain = dir.path();
  const MountRootFunc host = SystemMountRoot();
  // The unary plus turns each captureless lambda into a plain function pointer, giving the list
  // one element type. Both ways of checking must then meet the same expectations.
  for (auto* check : {+[](const char* p) { return SystemMountRoot()(p); }, +[](const char* p) { return MountRootByDevice(p); }}) {
    EXPECT_EQ(check("/"), 1);
    // Some environments have no /proc, so that part is checked only where it exists.
    if (std::filesystem::exists("/proc/self")) {
      EXPECT_EQ(check("/proc"), 1);
    }
    EXPECT_EQ(check(plain.c_str()), 0);
    // Cleared first so that the ENOENT below must come from this check and not from an earlier
    // call.
    errno = 0;
    EXPECT_EQ(check("/no/such/path"), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(host(plain.c_str()), 0);
}

}  // namespace
}  // namespace kestrine::volume
