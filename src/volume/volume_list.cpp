#include "volume/volume_list.hpp"

#include "config/input_file.hpp"
#include "config/yaml/decoder.hpp"

namespace kestrine::volume {

const config::yaml::Schema<VolumeConfig>& VolumeListSchema() {
  static const config::yaml::Schema<VolumeConfig> schema = [] {
    config::yaml::Schema<VolumeEntry> entry("config.VolumeEntry");
    entry.field("name", &VolumeEntry::Name)
        .field("path", &VolumeEntry::Path)
        .field("mount_point", &VolumeEntry::MountPoint);
    config::yaml::Schema<VolumeConfig> s("config.VolumeConfig");
    s.field("monitor_volumes", &VolumeConfig::MonitorVolumes, entry, "[]config.VolumeEntry");
    s.field("volume_timeout", &VolumeConfig::VolumeTimeout);
    s.field("volume_details", &VolumeConfig::VolumeDetails);
    return s;
  }();
  return schema;
}

kestrine::Error LoadConfig(const std::string& path, VolumeConfig& out) {
  Result<std::string> text = config::readFile(path);
  if (!text.ok()) return text.error();
  return config::yaml::unmarshal(*text, VolumeListSchema(), out);
}

}  // namespace kestrine::volume
