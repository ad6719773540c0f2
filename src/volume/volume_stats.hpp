#pragma once

// Examines one path with statfs and turns the result into sizes.

#include <sys/vfs.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrine::volume {

// The statfs call, injectable so tests can feed fixed records. Same contract
// as statfs(2): fills `out` and returns 0, or returns -1 with errno set and
// leaves it alone.
using StatfsFunc = std::function<int(const char* path, struct statfs* out)>;

// The host's statfs.
StatfsFunc SystemStatfs();

// Whether a path is the root of a mounted file system: 1 when it is, 0 when
// it is not, -1 with errno set when that cannot be told.
using MountRootFunc = std::function<int(const char* path)>;

// The host's answer: statx's mount-root attribute where the kernel reports
// it, else MountRootByDevice.
MountRootFunc SystemMountRoot();

// A path is a mount root when its parent lies on another device (or is the
// path itself, as for "/"). Misses a bind mount within one file system.
int MountRootByDevice(const char* path);

class CallTable;

// The system calls an examination makes, and the table of those in flight
// that examiners with the same probes share.
struct VolumeProbes {
  // The host's calls, on the process's one table.
  VolumeProbes();
  // Other calls, on a table of their own.
  VolumeProbes(StatfsFunc statfsFn, MountRootFunc mountRootFn = SystemMountRoot());
  StatfsFunc statfs;
  MountRootFunc mountRoot;
  std::shared_ptr<CallTable> calls;
};

struct VolumeStats {
  std::string_view fstype;  // static text, never owned
  double total = 0;
  double used = 0;
  double free = 0;
  double ratio = 0;
  double inodesTotal = 0;
  double inodesFree = 0;
  double inodesUsed = 0;
  bool readonly = false;
  std::string_view error;  // static text: why it was not examined; empty when it was
};

// Never fails: a failed statfs leaves an all-zero record, which reads as
// "unknown" with zero sizes and a NaN ratio, and says why in `error`. Sizes
// use f_bsize and f_bavail; blocks reserved for the privileged user count as
// used.
VolumeStats GetVolumeStats(const std::string& path, const StatfsFunc& statfsFn);
VolumeStats GetVolumeStats(const std::string& path);

// What a failed examination reads: "unknown", zero sizes, a NaN ratio.
VolumeStats FailedVolumeStats(std::string_view error);

// One configured volume: when `mountPoint` asks, a path that is not the root
// of a mount fails as "not a mount point" without a statfs. A path that
// holds a NUL byte fails too: no system call can take it whole.
VolumeStats ExamineVolume(const std::string& path, bool mountPoint, const VolumeProbes& probes);

}  // namespace kestrine::volume
