#include "volume/volume_stats.hpp"

#include <cstdint>
#include <cstring>

#include "volume/fs_type_names.hpp"

namespace kestrine::volume {

StatfsFunc SystemStatfs() {
  return [](const char* path, struct statfs* out) { return ::statfs(path, out); };
}

VolumeStats GetVolumeStats(const std::string& path, const StatfsFunc& statfsFn) {
  struct statfs st;
  std::memset(&st, 0, sizeof st);
  // The result is deliberately ignored: on failure the record stays zeroed,
  // which is exactly the "unknown" reading.
  if (statfsFn) (void)statfsFn(path.c_str(), &st);

  const auto blocks = static_cast<std::uint64_t>(st.f_blocks);
  const auto avail = static_cast<std::uint64_t>(st.f_bavail);
  const auto bsize = static_cast<std::uint64_t>(st.f_bsize);
  // Unsigned arithmetic: products and the difference wrap around rather than
  // trap, whatever a file system reports.
  const std::uint64_t total = blocks * bsize;
  const std::uint64_t free = avail * bsize;
  const std::uint64_t used = (blocks - avail) * bsize;

  VolumeStats stats;
  stats.fstype = FsTypeName(static_cast<std::int64_t>(st.f_type));
  stats.total = static_cast<double>(total);
  stats.used = static_cast<double>(used);
  stats.free = static_cast<double>(free);
  stats.ratio = stats.used / stats.total;  // 0/0 gives NaN for zero blocks
  return stats;
}

VolumeStats GetVolumeStats(const std::string& path) {
  static const StatfsFunc kSystem = SystemStatfs();
  return GetVolumeStats(path, kSystem);
}

}  // namespace kestrine::volume
