#pragma once

// The volume list: the `monitor_volumes` key of the file at a fixed path.

#include <string>
#include <vector>

#include "config/default_path.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::volume {

inline constexpr const char* volumeListPath = config::kDefaultConfigPath;

struct VolumeEntry {
  std::string Name;  // name
  std::string Path;  // path
};

struct VolumeConfig {
  std::vector<VolumeEntry> MonitorVolumes;  // monitor_volumes
  // volume_timeout: how long a scrape waits for each volume; 0 waits as long
  // as the volume takes.
  util::Duration VolumeTimeout;
};

// Reads the whole file and decodes it leniently into `out`. Returns the read
// error or the decoder's error; an empty file is no error.
kestrine::Error LoadConfig(const std::string& path, VolumeConfig& out);

}  // namespace kestrine::volume
