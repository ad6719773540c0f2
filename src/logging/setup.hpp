#pragma once

// Set-up of the process-wide logger: start-up mode on standard error and
// file mode on the rotating log file.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "logging/log.hpp"
#include "util/duration.hpp"

namespace kestrine::logging {

class FileRotator;

// Start-up mode: standard error, info level, key=value lines, no caller.
void InitDefaultLog();

// With a rotator: file mode (caller recording, log-file lines, output the
// rotator). Then sets the level from `level` ("info", "warn", "debug", any
// case); anything else gives warning level and two warning lines.
void Init(std::unique_ptr<FileRotator> rotator, std::string_view level);

// The rotator for the log file; creates a missing log directory.
std::unique_ptr<FileRotator> NewConfig(const std::string& path, std::int64_t maxSize,
                                       util::Duration maxAge);

// Writes the formatted text to standard output as it is, then logs it at
// info level.
template <class... Args>
void LogOutput(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  std::string text = fmt::format(f.format, std::forward<Args>(args)...);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (Enabled(Level::Info)) Emit(Level::Info, f.where, std::move(text));
}

}  // namespace kestrine::logging
