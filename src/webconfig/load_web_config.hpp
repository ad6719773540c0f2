#pragma once

// Start-up entry of this folder: reads the file named by `web_config_file`
// and makes what the server needs to apply it.

#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "webconfig/basic_auth.hpp"
#include "webconfig/tls_context_provider.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

struct WebSecurity {
  WebConfig config;
  std::shared_ptr<TlsContextProvider> tls;  // null: plain HTTP
  std::shared_ptr<BasicAuth> auth;          // null: no basic auth
  // Added to every reply, replacing a header of the same name.
  const std::vector<Header>& headers() const { return config.headers; }
};

// Reads, checks and applies the file: every problem (unreadable, bad YAML,
// unknown key or name, malformed hash, unusable certificate, key or CA) is
// an error that names the file and the cause, and must stop start-up.
Result<WebSecurity> LoadWebConfig(const std::string& path);

}  // namespace kestrine::webconfig
