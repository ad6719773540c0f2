/*
 * Configures the one process-wide logger and builds its rotator. Init switches output, formatter
 * and caller recording only when it is given a writer, but sets the level in either case.
 */
#include "logging/setup.hpp"

#include <cstdio>
#include <limits>

#include "logging/key_value_formatter.hpp"
#include "logging/line_formatter.hpp"
#include "logging/logger.hpp"
#include "logging/standard_output.hpp"
#include "util/ascii.hpp"

namespace kestrine::logging {

void InitDefaultLog() {
  Init(nullptr, "info");
  StandardLogger().SetFormatter(std::make_unique<KeyValueFormatter>(false));
}

void Init(std::shared_ptr<Writer> rotator, std::string_view level) {
  Logger& logger = StandardLogger();
  if (rotator) {
    logger.SetReportCaller(true);
    logger.SetFormatter(std::make_unique<LineFormatter>());
    logger.SetOutput(std::move(rotator));
  }
  std::string lowered = util::LowerAscii(level);
  if (lowered == "info") {
    SetLevel(Level::Info);
  } else if (lowered == "warn") {
    SetLevel(Level::Warning);
  } else if (lowered == "debug") {
    SetLevel(Level::Debug);
  } else {
    // The level is set before the two warnings, so that they pass the level test whatever was in
    // force earlier.
    SetLevel(Level::Warning);
    Warnf("unknown log level: {}, use default level: warn", lowered);
    Warnf("support level is [debug,info,warn]");
  }
}

std::shared_ptr<FileRotator> NewConfig(const std::string& path, std::uint64_t maxSize,
                                       util::Duration maxAge) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamped before the cast, as 2^63 would turn negative in a signed type; it becomes 2^63 - 1
  // instead.
  auto size = static_cast<std::int64_t>(maxSize > kMax ? kMax : maxSize);
  return NewFileRotator(path, size, maxAge);
}

void detail::LogOutputText(std::string text) {
  WriteStandardOutput(text);
  // The level test covers only the logged copy: at warning level the text still reaches standard
  // output.
  if (Enabled(Level::Info)) Emit(Level::Info, std::source_location::current(), std::move(text));
}

}  // namespace kestrine::logging
