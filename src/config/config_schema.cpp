/*
 * Maps YAML keys to the members of the configuration records through one schema object per record
 * type. Each schema is a function-local static, built on the first call and shared by reference
 * from then on. The exporter schema nests the log schema under `log`, so its first call builds
 * both.
 */
#include "config/config_schema.hpp"

namespace kestrine::config {

const yaml::Schema<logger::Config>& logConfigSchema() {
  // C++ runs this initialiser once, even if several threads make the first call together.
  static const yaml::Schema<logger::Config> schema = [] {
    yaml::Schema<logger::Config> s("logger.Config");
    s.field("level", &logger::Config::Level)
        .field("log_path", &logger::Config::LogPath)
        .field("max_size", &logger::Config::MaxSize)
        .field("max_age", &logger::Config::MaxAge);
    return s;
  }();
  return schema;
}

const yaml::Schema<exporter::Config>& exporterConfigSchema() {
  static const yaml::Schema<exporter::Config> schema = [] {
    yaml::Schema<exporter::Config> s("exporter.Config");
    // Unlike the scalar keys, `log` names a record, so the schema of that record is passed along
    // with the member.
    s.field("log", &exporter::Config::Logging, logConfigSchema())
        .field("address", &exporter::Config::Address)
        .field("port", &exporter::Config::Port)
        .field("metricsPath", &exporter::Config::MetricsPath)
        .field("process_metrics", &exporter::Config::ProcessMetrics)
        // Dropping it would keep a wider address without its protection.
        .field("web_config_file", &exporter::Config::WebConfigFile)
        .guarded();
    return s;
  }();
  return schema;
}

const yaml::Schema<Settings>& settingsSchema() {
  static const yaml::Schema<Settings> schema = [] {
    yaml::Schema<Settings> s("config.Settings");
    s.field("scrape_uri", &Settings::ScrapeUri).field("insecure", &Settings::Insecure);
    return s;
  }();
  return schema;
}

}  // namespace kestrine::config
