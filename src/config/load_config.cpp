#include "config/load_config.hpp"

#include "config/config_schema.hpp"
#include "config/input_file.hpp"
#include "config/yaml/decoder.hpp"
#include "logging/log.hpp"
#include "util/file_exists.hpp"

namespace kestrine::exporter {

kestrine::Error loadConfig(const std::string& path, Config& config) {
  kestrine::Error refused;
  return loadConfig(path, config, refused);
}

kestrine::Error loadConfig(const std::string& path, Config& config, kestrine::Error& refused) {
  refused = {};
  Result<std::string> text = config::readFile(path);
  if (!text.ok()) {
    logging::Errorf("Failed to read config file: {}", text.error());
    logging::Infof("Use default config");
    return {};
  }
  Error guarded;
  if (Error err = config::yaml::unmarshalGuarded(*text, config::exporterConfigSchema(), config, guarded)) {
    logging::Errorf("Failed to parse config file: {}", err);
    logging::Infof("Use default config");
    if (guarded) refused = Error::New(fmt::format("{}: web_config_file: {}", path, guarded.Message()));
    return {};
  }
  logging::Infof("Loaded config file from: {}", path);
  logging::Infof("CommonConfig file loaded");
  return {};
}

}  // namespace kestrine::exporter

namespace kestrine::config {

kestrine::Error Unpack(const std::string& path, Settings& out) {
  if (!util::FileExists(path)) {
    logging::Errorf("{} file not found", path);
    logging::Debugf("Use default config");
    return {};
  }
  Result<InputFile> file = InputFile::open(path);
  if (!file.ok()) {
    logging::Log(logging::Level::Error, "Failed to open config file: ", file.error());
    return file.error();
  }
  // The file closes when `file` goes out of scope, on every path.
  return yaml::decode([&](char* buffer, std::size_t size) { return file->read(buffer, size); },
                      settingsSchema(), out);
}

}  // namespace kestrine::config
