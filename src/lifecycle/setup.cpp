/*
 * Takes the server from its command line to a state ready to run. SetUp parses the options first,
 * because they name the configuration file, then loads CommonConfig, from which setupLog builds
 * the log output. The HTTP server follows, and the exporter settings come last. Errors in the log,
 * security or HTTP steps end start-up, while a failed unpack of the exporter settings is only
 * logged.
 */
#include <unistd.h>

#include <cstdint>

#include "cli/options.hpp"
#include "cli/parse.hpp"
#include "config/load_config.hpp"
#include "lifecycle/server.hpp"
#include "logging/log_output.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "util/byte_size.hpp"
#include "util/validate_uri.hpp"
#include "volume/repeated_entries.hpp"

namespace kestrine::lifecycle {

namespace {
// The scrape URI used when the given one is unusable.
constexpr const char* defaultScrapeURI = "";

// Runs right after parsing so the warnings see the values the user gave.
void checkScrapeOptions() {
  // A reference, so a replaced URI is what SetUp reads at its end.
  cli::Options& opts = cli::options();
  if (!opts.scrapeUri.empty()) {
    if (kestrine::Error err = util::ValidateURI(opts.scrapeUri)) {
      logging::Warnf("Invalid scrape uri: {}", err);
      logging::Warnf("Use default scrape uri: {}", defaultScrapeURI);
      opts.scrapeUri = defaultScrapeURI;
    }
  }
  if (opts.insecure) {
    logging::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
}
}  // namespace

kestrine::Error Server::SetUp(int argc, char** argv) {
  parse(argc, argv);
  checkScrapeOptions();
  // Checked only after setupLog, so that the refusal goes to the configured log. If both fail, the
  // log error is the one returned.
  kestrine::Error refused;
  exporter::loadConfig(cli::options().configPath, CommonConfig, refused);
  if (kestrine::Error err = setupLog()) {
    logging::Errorf("SetUp error: {}", err);
    return err;
  }
  // A security setting that did not decode must not leave the rest applied.
  if (refused) {
    logging::Errorf("SetUp error: {}", refused);
    return refused;
  }
  if (kestrine::Error err = setupHttpServer()) {
    logging::Errorf("SetUp error: {}", err);
    return err;
  }
  if (volume::defaultRegistry) volume::WarnRepeatedEntries(volume::RepeatedEntries(*volume::defaultRegistry));
  if (kestrine::Error err = config::Unpack(cli::options().configPath, ExporterConfig)) {
    logging::Log(logging::Level::Error, "Failed to unpack config: ", err);
    logging::Infof("Use default config");
  }
  // Must follow Unpack, so that the command line wins over the file's value.
  if (const std::string& uri = cli::options().scrapeUri; !uri.empty()) {
    logging::Infof("Using command-line parameters to override configuration parameters");
    ExporterConfig.ScrapeUri = uri;
  }
  return {};
}

kestrine::Error Server::parse(int argc, char** argv) {
  cli::ParseCommandLine(argc, argv);
  return {};
}

kestrine::Error Server::loadConfig() { return exporter::loadConfig(cli::options().configPath, CommonConfig); }

kestrine::Error Server::setupLog() {
  const logger::Config& c = CommonConfig.Logging;
  Result<std::uint64_t> size = util::ParseByteSize(c.MaxSize);
  // Returns before Init, so the earlier log output stays in place to report this.
  if (!size) {
    logging::Errorf("Parsing log size failed: {}", size.error());
    return size.error();
  }
  logging::Init(logging::NewLogOutput(c.LogPath, *size, c.MaxAge, ::geteuid()), c.Level);
  return {};
}

}  // namespace kestrine::lifecycle
