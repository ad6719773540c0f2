#pragma once

// Checks a configuration file (`--config`) and the web configuration it
// names, as kestrine reads them at start.

#include <string>

#include <sys/types.h>

#include "check/report.hpp"

namespace kestrine::check {

// Refused: what stops kestrine's start (a max_size that is not a byte size,
// a port out of range, a metricsPath that a built-in route takes, a
// web_config_file that is not a path, anything wrong in the web
// configuration). Warned of: what it passes over with a message or in
// silence (an unreadable or unparsable file, values of the wrong type,
// unknown keys, an unknown log level).
void CheckConfigFile(const std::string& path, Report& report);

// What the service refuses in a web configuration at start or at a reload,
// and secrets that accounts other than root and `uid` can read.
void CheckWebConfig(const std::string& path, uid_t uid, Report& report);

}  // namespace kestrine::check
