/*
 * Builds the server's security settings in one pass: read the file, parse it, then make the TLS
 * provider and the authenticator where the config asks for them. The first failing step ends the
 * load, so a half-built WebSecurity is not returned.
 */
#include "webconfig/load_web_config.hpp"

#include <fmt/core.h>

#include "config/input_file.hpp"
#include "webconfig/web_config_reader.hpp"

namespace kestrine::webconfig {

Result<WebSecurity> LoadWebConfig(const std::string& path) {
  Result<std::string> text = config::readFile(path);
  // The system's text already names the path: "open /x: no such file or directory".
  if (!text) return Error::New(fmt::format("web_config_file: {}", text.error().Message()));
  Result<WebConfig> parsed = ParseWebConfig(*text, path);
  if (!parsed) return parsed.error();

  WebSecurity out;
  out.config = std::move(*parsed);
  if (out.config.tls) {
    Result<std::shared_ptr<TlsContextProvider>> tls = TlsContextProvider::New(out.config.tlsServer);
    if (!tls) return Error::New(fmt::format("{}: {}", path, tls.error().Message()));
    out.tls = std::move(*tls);
  }
  // Without users auth stays null, which SecurityHandler takes as nothing to check.
  if (!out.config.users.empty()) out.auth = std::make_shared<BasicAuth>(out.config.users);
  return out;
}

}  // namespace kestrine::webconfig
