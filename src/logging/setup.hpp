#pragma once

// Set-up of the process-wide logger: start-up mode on standard error and
// file mode on the rotating log file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "logging/file_rotator.hpp"
#include "logging/log.hpp"
#include "util/duration.hpp"

namespace kestrine::logging {

// Start-up mode: standard error, info level, key=value lines, no caller.
void InitDefaultLog();

// With an output (the rotator, or a stream, see log_output.hpp): file mode
// (caller recording, log-file lines, that output). Then sets the level from
// `level` ("info", "warn", "debug", any case); anything else gives warning
// level and two warning lines.
void Init(std::shared_ptr<Writer> rotator, std::string_view level);

// The rotator for the log file; creates a missing log directory. Sizes of
// 2^63 bytes and more mean no size limit.
std::shared_ptr<FileRotator> NewConfig(const std::string& path, std::uint64_t maxSize,
                                       util::Duration maxAge);

namespace detail {
// Writes `text` to standard output as it is, then logs it at info level.
void LogOutputText(std::string text);
}  // namespace detail

// Writes the formatted text to standard output as it is (no line end
// added, failures ignored), then logs it at info level.
template <class... Args>
void LogOutput(fmt::format_string<Args...> format, Args&&... args) {
  detail::LogOutputText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestrine::logging
