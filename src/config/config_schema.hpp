#pragma once

// The YAML keys of the configuration records.

#include "config/config.hpp"
#include "config/yaml/schema.hpp"

namespace kestrine::config {

// `log`: level, log_path, max_size, max_age.
const yaml::Schema<logger::Config>& logConfigSchema();
// log, address, port, metricsPath, process_metrics, web_config_file (guarded).
const yaml::Schema<exporter::Config>& exporterConfigSchema();
// scrape_uri, insecure.
const yaml::Schema<Settings>& settingsSchema();

}  // namespace kestrine::config
