// The web-configuration reader over arbitrary text, and the Authorization
// value parser over the same bytes (without bcrypt). Whatever the reader
// accepts must be safe to apply: TLS with a certificate and key, only
// allowed header names, only well-formed bcrypt hashes.

#include <string>

#include "fuzz_input.hpp"
#include "webconfig/basic_auth.hpp"
#include "webconfig/bcrypt.hpp"
#include "webconfig/response_headers.hpp"
#include "webconfig/web_config_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrine;
  using namespace kestrine::webconfig;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/etc/kestrine/web.yml";

  Result<WebConfig> got = ParseWebConfig(text, path);
  if (!got) {
    FUZZ_CHECK(got.error().Message().rfind(path + ": ", 0) == 0);
  } else {
    const TlsServerConfig& t = got->tlsServer;
    if (got->tls) {
      FUZZ_CHECK(!t.cert.empty() || !t.certFile.empty());
      FUZZ_CHECK(!t.key.empty() || !t.keyFile.empty());
      FUZZ_CHECK(t.minVersion <= t.maxVersion);
    }
    for (const Header& h : got->headers) {
      FUZZ_CHECK(IsAllowedHeader(h.name) && !h.value.empty() && !CheckHeaderValue(h.name, h.value));
    }
    for (const BasicAuthUser& u : got->users) {
      FUZZ_CHECK(BcryptCost(u.hash).has_value() && u.name.find(':') == std::string::npos);
    }
  }

  static BasicAuth auth({{"prometheus", "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC"}}, 8);
  // Nothing passed bcrypt, so nothing may be allowed without it.
  FUZZ_CHECK(auth.Quick(text) != BasicAuth::Decision::Allow);
  return 0;
}
