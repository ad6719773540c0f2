#pragma once

// The HTTP side of the service and what it needs, built in one place:
// start-up, the tests and the HTTP fuzzer all wire it through here.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "http/http_server.hpp"
#include "http/router.hpp"
#include "ratelimit/rate_limiter.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"
#include "volume/registry.hpp"

namespace kestrine::lifecycle {

class Server;

struct HttpServiceDeps {
  // What the metrics path reports.
  std::shared_ptr<volume::Registry> volumes;
  // The token bucket in front of the metrics path, when asked for.
  bool useRatelimit = false;
  util::Duration rateLimitInterval;
  std::int64_t rateLimitSize = 0;
  ratelimit::MonotonicClock clock = ratelimit::SteadyClock();
  // The process_* families and kestrine_build_info beside the volumes.
  bool processMetrics = false;
  // TLS, basic auth and extra reply headers; empty: plain HTTP as ever.
  http::ServerSecurity security;
  // Where the "Listening and serving" line goes; null: nowhere.
  std::FILE* announce = stdout;
};

struct HttpService {
  std::shared_ptr<http::Router> router;
  std::unique_ptr<http::HttpServer> server;  // not yet listening
};

// In this order: registers `deps.volumes` (and the process figures when
// asked) with the server's metrics registry,
// routes "/healthz" and the metrics path, puts the rate limiter in front of
// the metrics path when asked, announces the listen address, makes the HTTP
// server, renders the landing page and routes "/" and "/favicon.ico". Fails
// for a metrics path that cannot be routed, a rate limiter that cannot be
// made, and a landing page that cannot be rendered; each is logged.
Result<HttpService> NewHttpService(Server& s, const HttpServiceDeps& deps);

}  // namespace kestrine::lifecycle
