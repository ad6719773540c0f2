#pragma once

// Splits the target of a request line into the decoded path and the raw query.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::http {

struct RequestTarget {
  std::string path;   // percent-decoded; "*" for the asterisk form
  std::string query;  // after the first "?", still encoded
};

// Accepts the origin form "/a/b?q", the absolute form "http://host/a?q",
// "*", and for CONNECT the authority form "host:port" (empty path). Anything
// else, or a broken percent escape, is an error (the server answers 400).
Result<RequestTarget> ParseRequestTarget(std::string_view target, bool connect);

// Decodes %XX escapes; "+" stays as it is.
Result<std::string> UnescapePath(std::string_view text);

}  // namespace kestrine::http
