// The YAML decoder into each configuration record, from text and from a
// stream read in pieces. Clean decodes must agree, and a document that is
// refused outright (not merely mismatched) must leave the record as it was.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_schema.hpp"
#include "config/yaml/decoder.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace kestrine;
namespace yaml = config::yaml;

bool same(const logger::Config& a, const logger::Config& b) {
  return a.Level == b.Level && a.LogPath == b.LogPath && a.MaxSize == b.MaxSize && a.MaxAge == b.MaxAge;
}
bool same(const exporter::Config& a, const exporter::Config& b) {
  return same(a.Logging, b.Logging) && a.Address == b.Address && a.Port == b.Port &&
         a.MetricsPath == b.MetricsPath && a.WebConfigFile == b.WebConfigFile;
}
bool same(const config::Settings& a, const config::Settings& b) {
  return a.ScrapeUri == b.ScrapeUri && a.Insecure == b.Insecure;
}

bool isMismatch(const Error& err) { return err.Message().rfind("yaml: unmarshal errors:", 0) == 0; }

template <class R>
void decodeBothWays(std::string_view text, std::size_t chunk, const yaml::Schema<R>& schema, const R& start) {
  R fromText = start;
  Error textErr = yaml::unmarshal(text, schema, fromText);

  std::size_t pos = 0;
  yaml::ReadFn read = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    std::size_t n = std::min({size, chunk, text.size() - pos});
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return n;
  };
  R fromStream = start;
  Error streamErr = yaml::decode(read, schema, fromStream);

  // How far the input is read before a fault shows depends on buffering, so
  // only clean decodes must agree.
  if (!textErr && (!streamErr || streamErr.Message() == "EOF")) FUZZ_CHECK(same(fromText, fromStream));
  if (streamErr && !isMismatch(streamErr)) FUZZ_CHECK(same(fromStream, start));
  if (textErr && !isMismatch(textErr)) {
    FUZZ_CHECK(same(fromText, start));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.Byte();
  std::size_t chunk = 1 + in.Byte();
  std::string text(in.Rest());
  switch (mode % 3) {
    case 0:
      decodeBothWays(text, chunk, config::exporterConfigSchema(), exporter::DefaultConfig);
      break;
    case 1:
      decodeBothWays(text, chunk, config::logConfigSchema(), exporter::DefaultConfig.Logging);
      break;
    default:
      decodeBothWays(text, chunk, config::settingsSchema(), config::Settings{"http://127.0.0.1:9/x", true});
      break;
  }
  return 0;
}
