#pragma once

// Where the configuration file lives unless --config moves it; the volume
// list is always read from here.

namespace kestrine::config {

inline constexpr const char* kDefaultConfigPath = "/etc/tarsk-exporter/kestrine.yaml";

}  // namespace kestrine::config
