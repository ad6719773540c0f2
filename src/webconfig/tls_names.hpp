#pragma once

// The names the web-configuration format uses for client-auth policies, TLS
// versions, cipher suites and curves, and what OpenSSL calls them.

#include <optional>
#include <string_view>

#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

std::optional<ClientAuth> ParseClientAuth(std::string_view name);
std::string_view ClientAuthName(ClientAuth a);

// "TLS12", "TLS13". TLS10 and TLS11 are known names that this server refuses.
std::optional<TlsVersion> ParseTlsVersion(std::string_view name);
bool IsRefusedTlsVersion(std::string_view name);

struct CipherSuite {
  std::string_view name;     // the IANA name the format uses
  std::string_view openssl;  // OpenSSL's name
  bool tls13 = false;        // a TLS 1.3 suite (set with SSL_CTX_set_ciphersuites)
};
const CipherSuite* FindCipherSuite(std::string_view name);

// The OpenSSL group name of a curve ("CurveP256" -> "P-256"); nullptr when unknown.
const char* FindCurve(std::string_view name);

// Whether the policy checks the client's certificate against client_ca_file.
bool VerifiesClientCert(ClientAuth a);
// Whether the policy refuses a client without a certificate.
bool RequiresClientCert(ClientAuth a);

}  // namespace kestrine::webconfig
