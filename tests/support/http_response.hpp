#pragma once

// An HTTP/1.x response as it came over the wire, and its parser.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrine::support {

struct HttpResponse {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // without the chunked framing
  bool ok = false;   // a complete, well-formed response was read

  // The first value by case-insensitive name; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Parses one response from the start of `data`. Returns the bytes it took,
// 0 when more are needed, and -1 with `error` set when it is malformed.
// A response without a length is complete only at `eof`; a response to
// HEAD (`head`) has no body whatever its headers say.
long ParseResponse(std::string_view data, bool eof, HttpResponse& out, std::string& error, bool head = false);

}  // namespace kestrine::support
