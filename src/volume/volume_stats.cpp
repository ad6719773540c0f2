/*
 * Examines a path through replaceable system calls and turns the kernel's record into plain
 * numbers. ExamineVolume is the gate: it refuses a path it cannot pass on whole, asks the
 * mount-root probe if the entry wants that, and then hands over to GetVolumeStats for the statfs
 * call and the arithmetic. Failures travel inside the returned VolumeStats as error text, so a
 * caller gets a complete record either way.
 */
#include "volume/volume_stats.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "volume/call_table.hpp"
#include "volume/fs_type_names.hpp"
#include "volume/volume_error.hpp"

namespace kestrine::volume {

VolumeProbes::VolumeProbes() : statfs(SystemStatfs()), mountRoot(SystemMountRoot()), calls(SystemCallTable()) {}

VolumeProbes::VolumeProbes(StatfsFunc statfsFn, MountRootFunc mountRootFn)
    : statfs(std::move(statfsFn)), mountRoot(std::move(mountRootFn)), calls(std::make_shared<CallTable>()) {}

StatfsFunc SystemStatfs() {
  return [](const char* path, struct statfs* out) { return ::statfs(path, out); };
}

int MountRootByDevice(const char* path) {
  struct stat self {}, parent {};
  if (::stat(path, &self) != 0) return -1;
  const std::string up = std::string(path) + "/..";
  if (::stat(up.c_str(), &parent) != 0) return -1;
  // A path on device 8 whose parent is on device 1 gives 1. For "/" the parent is the path itself,
  // so the devices agree but the inodes do too, which also gives 1. A plain subdirectory shares
  // the device but not the inode and gives 0.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino ? 1 : 0;
}

MountRootFunc SystemMountRoot() {
  return [](const char* path) {
    struct statx st {};
    // No fields asked for: only the attributes, which every statx fills.
    if (::statx(AT_FDCWD, path, 0, 0, &st) != 0) {
      // ENOSYS means that the kernel has no statx, so the device comparison can still answer.
      // Other errors concern the path itself and go back with errno as statx left it.
      if (errno != ENOSYS) return -1;
      return MountRootByDevice(path);
    }
    // The mask tells which attributes are reported at all. Without this test an unsupported
    // attribute would look like a clear bit, and a real mount would be refused.
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return MountRootByDevice(path);
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? 1 : 0;
  };
}

VolumeStats GetVolumeStats(const std::string& path, const StatfsFunc& statfsFn) {
  struct statfs st;
  std::memset(&st, 0, sizeof st);
  // On failure the record stays zeroed, which is exactly the "unknown"
  // reading; errno only says why.
  int failed = 0;
  if (statfsFn) {
    errno = 0;
    // errno was cleared above, so a leftover value is not taken for the cause. A call that fails
    // without setting errno yields -1, which keeps `failed` non-zero and the error text set.
    if (statfsFn(path.c_str(), &st) != 0) failed = errno != 0 ? errno : -1;
  }

  const auto blocks = static_cast<std::uint64_t>(st.f_blocks);
  const auto avail = static_cast<std::uint64_t>(st.f_bavail);
  const auto bsize = static_cast<std::uint64_t>(st.f_bsize);
  // Unsigned arithmetic: products and the difference wrap around rather than
  // trap, whatever a file system reports.
  const std::uint64_t total = blocks * bsize;
  const std::uint64_t free = avail * bsize;
  // With 1000 blocks, 200 of them available, and a block size of 4096, total is 4096000, free is
  // 819200, used is 3276800 and the ratio is 0.8.
  const std::uint64_t used = (blocks - avail) * bsize;

  VolumeStats stats;
  stats.fstype = FsTypeName(static_cast<std::int64_t>(st.f_type));
  stats.total = static_cast<double>(total);
  stats.used = static_cast<double>(used);
  stats.free = static_cast<double>(free);
  stats.ratio = stats.used / stats.total;  // 0/0 gives NaN for zero blocks
  // A file system that makes inodes as it goes reports no table at all.
  const auto files = static_cast<std::uint64_t>(st.f_files);
  const auto ffree = static_cast<std::uint64_t>(st.f_ffree);
  if (files != 0) {
    stats.inodesTotal = static_cast<double>(files);
    stats.inodesFree = static_cast<double>(ffree);
    // The subtraction is unsigned: a file system reporting more free inodes than it has would wrap
    // to a huge count, so that case reads as 0 used.
    stats.inodesUsed = static_cast<double>(files > ffree ? files - ffree : 0);
  }
  stats.readonly = (st.f_flags & ST_RDONLY) != 0;
  if (failed != 0) stats.error = SystemErrorText(failed);
  return stats;
}

VolumeStats GetVolumeStats(const std::string& path) {
  // Built once, on the first call; the language makes that initialisation thread-safe.
  static const StatfsFunc kSystem = SystemStatfs();
  return GetVolumeStats(path, kSystem);
}

VolumeStats FailedVolumeStats(std::string_view error) {
  VolumeStats s;
  s.fstype = kUnknownFsType;
  s.ratio = std::numeric_limits<double>::quiet_NaN();
  s.error = error;
  return s;
}

VolumeStats ExamineVolume(const std::string& path, bool mountPoint, const VolumeProbes& probes) {
  if (path.find('\0') != std::string::npos) return FailedVolumeStats(SystemErrorText(EINVAL));
  if (mountPoint && probes.mountRoot) {
    errno = 0;
    const int root = probes.mountRoot(path.c_str());
    if (root == 0) return FailedVolumeStats(kErrorNotMountPoint);
    if (root < 0) return FailedVolumeStats(SystemErrorText(errno));
  }
  return GetVolumeStats(path, probes.statfs);
}

}  // namespace kestrine::volume
