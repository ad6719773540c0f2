#pragma once

// What the HTTP server applies of a web configuration: its TLS context
// source and the SecurityHandler in front of the router.

#include <string>

#include "http/http_server.hpp"
#include "util/error.hpp"
#include "webconfig/load_web_config.hpp"

namespace kestrine::webconfig {

// Makes the server's security from `web`, read from `path`. A reload passes
// the security it replaces, so that what it has learnt carries over: the
// credentials cached for users whose hash is unchanged, and the rate_limit
// bucket, with the tokens it holds, while its settings are unchanged.
Result<http::ServerSecurity> NewServerSecurity(const WebSecurity& web, const std::string& path,
                                               const http::ServerSecurity* previous = nullptr);

}  // namespace kestrine::webconfig
