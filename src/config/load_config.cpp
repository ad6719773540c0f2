/*
 * Loads the configuration file into two different records. loadConfig reads the whole text,
 * decodes it over the exporter record and logs problems instead of returning them; Unpack decodes
 * the scrape settings from a stream and does return errors. For a pipe, loadConfig must run first,
 * because it stores the text that Unpack then replays.
 */
#include "config/load_config.hpp"

#include "config/config_schema.hpp"
#include "config/input_file.hpp"
#include "config/yaml/decoder.hpp"
#include "logging/log.hpp"
#include "util/file_exists.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kestrine::config {

namespace {

// A pipe ("-c <(...)") gives its content once, and the file is read twice:
// what loadConfig got from one is kept for Unpack. Both run on the start-up
// thread, one after the other.
struct PipedText {
  std::string path;
  std::string text;
};

std::optional<PipedText>& pipedText() {
  static std::optional<PipedText> piped;
  return piped;
}

bool isPipe(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a FIFO counts too; a failed stat counts as no pipe.
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

void rememberIfPiped(const std::string& path, const std::string& text) {
  if (isPipe(path)) pipedText() = PipedText{path, text};
}

}  // namespace kestrine::config

namespace kestrine::exporter {

kestrine::Error loadConfig(const std::string& path, Config& config) {
  // The refusal is dropped here, so a caller that must stop on a bad web_config_file needs the
  // other overload.
  kestrine::Error refused;
  return loadConfig(path, config, refused);
}

kestrine::Error loadConfig(const std::string& path, Config& config, kestrine::Error& refused) {
  // Cleared first, so an early return cannot leave a refusal from a previous call.
  refused = {};
  Result<std::string> text = config::readFile(path);
  if (!text.ok()) {
    logging::Errorf("Failed to read config file: {}", text.error());
    logging::Infof("Use default config");
    return {};
  }
  // Stored before decoding, so Unpack still gets the text when this decode fails.
  config::rememberIfPiped(path, *text);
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
  if (const auto& piped = pipedText(); piped && piped->path == path && isPipe(path)) {
    // A view of the stored text, consumed chunk by chunk: 10 bytes read 4 at a time give 4, 4, 2
    // and then 0, the end of the input.
    std::string_view rest = piped->text;
    return yaml::decode(
        [&](char* buffer, std::size_t size) -> Result<std::size_t> {
          const std::size_t n = std::min(size, rest.size());
          std::memcpy(buffer, rest.data(), n);
          rest.remove_prefix(n);
          return n;
        },
        settingsSchema(), out);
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
