#pragma once

// Examines one path with statfs and turns the result into sizes.

#include <sys/vfs.h>

#include <functional>
#include <string>
#include <string_view>

namespace kestrine::volume {

// The statfs call, injectable so tests can feed fixed records. Same contract
// as statfs(2): fills `out` and returns 0, or returns -1 and leaves it alone.
using StatfsFunc = std::function<int(const char* path, struct statfs* out)>;

// The host's statfs.
StatfsFunc SystemStatfs();

struct VolumeStats {
  std::string_view fstype;  // static text, never owned
  double total = 0;
  double used = 0;
  double free = 0;
  double ratio = 0;
};

// Never fails: a failed statfs leaves an all-zero record, which reads as
// "unknown" with zero sizes and a NaN ratio. Sizes use f_bsize and f_bavail;
// blocks reserved for the privileged user count as used.
VolumeStats GetVolumeStats(const std::string& path, const StatfsFunc& statfsFn);
VolumeStats GetVolumeStats(const std::string& path);

}  // namespace kestrine::volume
