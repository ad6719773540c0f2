/*
 * Loads a web configuration, builds the server's security from it, and looks at who can read the
 * files that hold secrets. A failed load ends the check, since the later steps need the loaded
 * configuration; a failed build is reported and the secrets are still examined. Both errors pass
 * through locate, which turns a message into a finding.
 */
#include <fmt/core.h>

#include "check/config_check.hpp"
#include "check/decode_findings.hpp"
#include "lifecycle/secret_files.hpp"
#include "webconfig/load_web_config.hpp"
#include "webconfig/server_security.hpp"

namespace kestrine::check {

namespace {

constexpr std::string_view kRefused = ": kestrine does not start with it, and a reload keeps the previous one";

// "<path>: line 3: unknown key ..." -> that file and line.
Finding locate(const std::string& path, const std::string& message) {
  const std::string prefix = path + ": ";
  if (message.starts_with(prefix)) {
    Problem p = LeadingLine(std::string_view(message).substr(prefix.size()));
    return {Severity::Error, path, p.line, p.text + std::string(kRefused)};
  }
  return {Severity::Error, path, 0, message + std::string(kRefused)};
}

}  // namespace

void CheckWebConfig(const std::string& path, uid_t uid, Report& report) {
  Result<webconfig::WebSecurity> web = webconfig::LoadWebConfig(path);
  if (!web) {
    report.Add(locate(path, web.error().Message()));
    return;
  }
  // What the service builds from it at start or reload, refused the same way.
  if (Result<http::ServerSecurity> security = webconfig::NewServerSecurity(*web, path); !security) {
    report.Add(locate(path, security.error().Message()));
  }
  for (const std::string& secret : {path, web->config.tlsServer.keyFile}) {
    // An empty keyFile names no file, so there is nothing to examine.
    if (secret.empty()) continue;
    // The returned text is the reason and goes into the warning; an empty one means there is
    // nothing to report.
    if (std::string why = lifecycle::ReadableByOthers(secret, uid); !why.empty()) {
      report.Warn(secret, 0,
                  fmt::format("holds secrets and can be read by other accounts ({}); make it readable by root only",
                              why));
    }
  }
}

}  // namespace kestrine::check
