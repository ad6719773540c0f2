#include "volume/volume_list.hpp"

namespace kestrine::volume {
kestrine::Error LoadConfig(const std::string&, VolumeConfig&) { return {}; }
}  // namespace kestrine::volume
