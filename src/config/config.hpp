#pragma once

// The configuration records and their built-in defaults.

#include <cstdint>
#include <string>

#include "util/duration.hpp"

namespace kestrine::logger {

// The log settings, under the key `log`.
struct Config {
  std::string Level;    // level
  std::string LogPath;  // log_path
  std::string MaxSize;  // max_size, a byte-size text
  util::Duration MaxAge;  // max_age
};

}  // namespace kestrine::logger

namespace kestrine::exporter {

// The exporter configuration.
struct Config {
  logger::Config Logging;  // log
  std::string Address;     // address
  std::int64_t Port = 0;   // port
  std::string MetricsPath;  // metricsPath
  // web_config_file: TLS and basic auth settings; empty means plain HTTP.
  std::string WebConfigFile;
  // process_metrics: the process_* families and kestrine_build_info beside the volumes.
  bool ProcessMetrics = false;
};

extern const Config DefaultConfig;

}  // namespace kestrine::exporter

namespace kestrine::config {

// The scrape settings.
struct Settings {
  std::string ScrapeUri;  // scrape_uri
  bool Insecure = false;  // insecure
};

}  // namespace kestrine::config
