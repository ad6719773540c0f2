#pragma once

// The check of a scrape URI given on the command line.

#include <string_view>

#include "util/error.hpp"

namespace kestrine::util {

// Accepts an absolute http or https URI (scheme in any case). A text that is
// not a request target (an absolute URI or an absolute path) gives
// "invalid URI format: <parser error>", wrapping the parser's error, for
// example `invalid URI format: parse "host": invalid URI for request`. Any
// other scheme gives "unsupported scheme: <scheme>", empty for a bare path.
// A password in the URI shows as "xxxxx" in the message.
kestrine::Error ValidateURI(std::string_view uri);

}  // namespace kestrine::util
