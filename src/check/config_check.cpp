/*
 * Checks a configuration file by decoding it with kestrine's own schemas and turning what goes
 * wrong into findings. CheckConfigFile reads the file, reports unknown keys, decodes the text once
 * per schema, then passes the decoded values to checkValues and follows the web configuration path
 * they hold. All steps add to the caller's Report, as refusals where kestrine would not start or
 * listen and as warnings where it would carry on.
 */
#include "check/config_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "check/decode_findings.hpp"
#include "check/parsed_file.hpp"
#include "config/config.hpp"
#include "config/config_schema.hpp"
#include "config/yaml/decoder.hpp"
#include "util/ascii.hpp"
#include "util/byte_size.hpp"

namespace kestrine::check {

namespace yaml = config::yaml;

namespace {

constexpr std::string_view kDefaults = ": kestrine starts on the built-in defaults";

// Splits `err` into single problems and refuses those that also occur in `guarded`; the others are
// warnings. The header is put before the guarded message so that SplitDecodeError can take both in
// the same form.
void reportMismatches(const ParsedFile& file, const Error& err, const Error& guarded, Report& report) {
  if (!err) return;
  const std::vector<Problem> refused = guarded ? SplitDecodeError("yaml: unmarshal errors:\n  " + guarded.Message())
                                               : std::vector<Problem>{};
  for (Problem& p : SplitDecodeError(err.Message())) {
    // Line and text must both match, since the same text can occur on several lines.
    const bool stops = std::any_of(refused.begin(), refused.end(),
                                   [&](const Problem& r) { return r.line == p.line && r.text == p.text; });
    if (stops) {
      report.Refuse(file.path, p.line, p.text + ": kestrine does not start with it");
    } else {
      report.Warn(file.path, p.line, p.text + ": the key keeps its default");
    }
  }
}

// Sees the values after decoding, so a key the file leaves out is checked with its default.
void checkValues(const ParsedFile& file, const exporter::Config& cfg, Report& report) {
  const yaml::Document& doc = *file.doc;
  if (Result<std::uint64_t> size = util::ParseByteSize(cfg.Logging.MaxSize); !size) {
    report.Refuse(file.path, KeyLine(doc, {"log", "max_size"}),
                  fmt::format("max_size {:?}: {}: kestrine does not start with it", cfg.Logging.MaxSize, size.error()));
  }
  // Lowered first, so "INFO" passes like "info".
  const std::string level = util::LowerAscii(cfg.Logging.Level);
  if (level != "debug" && level != "info" && level != "warn") {
    report.Warn(file.path, KeyLine(doc, {"log", "level"}),
                fmt::format("unknown log level {:?}: kestrine logs at warn", cfg.Logging.Level));
  }
  // Both ends are accepted: 0 and 65535 pass, -1 and 65536 are refused.
  if (cfg.Port < 0 || cfg.Port > 65535) {
    report.Refuse(file.path, KeyLine(doc, {"port"}),
                  fmt::format("port {} is not a TCP port: kestrine cannot listen on it", cfg.Port));
  }
  const std::string& metrics = cfg.MetricsPath;
  if (metrics == "/" || metrics == "/favicon.ico" || metrics == "/healthz") {
    report.Refuse(file.path, KeyLine(doc, {"metricsPath"}),
                  fmt::format("metrics path {:?} is taken by a built-in route: kestrine does not start with it", metrics));
  } else if (metrics.empty() || metrics.front() != '/') {
    // The router takes only patterns from the root.
    report.Refuse(file.path, KeyLine(doc, {"metricsPath"}),
                  fmt::format("metrics path {:?} does not start with \"/\": kestrine does not start with it", metrics));
  }
}

}  // namespace

void CheckConfigFile(const std::string& path, Report& report) {
  std::optional<ParsedFile> file = ReadYamlFile(path, Severity::Warning, kDefaults, report);
  // Without a file to work on, the web configuration is not checked either.
  if (!file) return;
  ReportUnknownKeys(*file, report);
  exporter::Config cfg = exporter::DefaultConfig;
  if (file->doc) {
    Error guarded;
    // `guarded` is bound by reference and read inside reportMismatches, after unmarshalGuarded has
    // filled it, whatever order the arguments are evaluated in.
    reportMismatches(*file, yaml::unmarshalGuarded(file->text, config::exporterConfigSchema(), cfg, guarded), guarded,
                     report);
    config::Settings settings;
    // Decoded just for its mismatches; the empty Error makes each of them a warning.
    reportMismatches(*file, yaml::unmarshal(file->text, config::settingsSchema(), settings), Error(), report);
    checkValues(*file, cfg, report);
  }
  // Outside the block above, so a file without a document still gets the default web configuration
  // path checked, if that is set.
  if (!cfg.WebConfigFile.empty()) CheckWebConfig(cfg.WebConfigFile, ::geteuid(), report);
}

}  // namespace kestrine::check
