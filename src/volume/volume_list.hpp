#pragma once

// The volume list: the `monitor_volumes` key of the file at a fixed path.

#include <string>
#include <string_view>
#include <vector>

#include "config/default_path.hpp"
#include "config/yaml/schema.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::volume {

inline constexpr const char* volumeListPath = config::kDefaultConfigPath;

struct VolumeEntry {
  std::string Name;  // name
  std::string Path;  // path
  // mount_point: the path must be the root of a mount, else the volume fails
  // instead of reporting the file system underneath.
  bool MountPoint = false;
};

// Whether the file says which volumes to serve at all. A reload refuses a
// file that does not, so that a half-written file or a misspelt key does
// not remove every volume.
enum class Listing { kNoDocument, kNoKey, kListed };

// What `text` says of monitor_volumes, following aliases and merge keys.
Listing ListingOf(std::string_view text);

struct VolumeConfig {
  std::vector<VolumeEntry> MonitorVolumes;  // monitor_volumes
  Listing Listed = Listing::kNoDocument;  // set by LoadConfig
  // volume_timeout: how long a scrape waits for its volumes; 0 waits as long
  // as they take (or the scraper's own timeout allows).
  util::Duration VolumeTimeout;
  // volume_details: inodes, read-only and why a volume failed, beside the
  // seven gauges.
  bool VolumeDetails = false;
};

// The keys of the file: monitor_volumes (name, path, mount_point),
// volume_timeout, volume_details.
const config::yaml::Schema<VolumeConfig>& VolumeListSchema();

// Reads the whole file and decodes it leniently into `out`. Returns the read
// error or the decoder's error; an empty file is no error.
kestrine::Error LoadConfig(const std::string& path, VolumeConfig& out);

}  // namespace kestrine::volume
