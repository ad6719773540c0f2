#pragma once

// The server's request path without a socket: the bytes a client sent go
// through the HTTP parser, the target check, the handler and the reply
// preparation as on a connection, and the bytes the server would write come
// back. For fuzzing and for tests of whole exchanges.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/admission.hpp"
#include "http/router.hpp"

namespace kestrine::http {

struct ServeBytesOptions {
  std::size_t readChunk = 4096;  // bytes handed to the parser per read
  std::size_t maxRequests = 64;  // requests served before giving up
  std::shared_ptr<Admission> admission;  // in front of the router, as on the server; null: none
};

struct ServeBytesResult {
  std::string output;        // everything written, replies back to back
  std::size_t requests = 0;  // requests that reached the handler
  bool closed = false;       // the server ended the connection itself
};

// Serves the requests in `input` one after the other until the input ends,
// the connection would close, or `maxRequests` have been served. Handlers
// run on the calling thread, blocking or not. Never throws.
ServeBytesResult ServeBytes(const Router& router, std::string_view input, const ServeBytesOptions& options = {});

}  // namespace kestrine::http
