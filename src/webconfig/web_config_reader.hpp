#pragma once

// Reads the web-configuration file strictly: unlike the main configuration,
// an unknown key, a value of the wrong type or an unknown name is an error,
// since a setting passed over here would be protection silently missing.

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

// Parses and checks the text of a web-configuration file. `path` names the
// file in messages ("<path>: line 3: unknown key \"cert_fle\" in
// tls_server_config") and gives the folder that relative paths start from.
// Files are not opened here; a file without any document is a valid, empty
// configuration.
Result<WebConfig> ParseWebConfig(std::string_view text, const std::string& path);

}  // namespace kestrine::webconfig
