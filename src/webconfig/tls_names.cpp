/*
 * Translates between the names a web configuration uses, the program's own enums and the names
 * OpenSSL takes. Constant tables hold the pairs and the functions scan them from the start,
 * comparing exactly, case included. An unknown name gives an empty optional or a null pointer, and
 * the caller words the error.
 */
#include "webconfig/tls_names.hpp"

#include <array>
#include <utility>

namespace kestrine::webconfig {

namespace {

// Read in both directions, by ParseClientAuth and ClientAuthName, so a new policy needs just one
// row here.
constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kClientAuth{{
    {"NoClientCert", ClientAuth::NoClientCert},
    {"RequestClientCert", ClientAuth::RequestClientCert},
    {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
}};

// The suites the format accepts, those its reference lists as secure.
constexpr std::array<CipherSuite, 17> kCipherSuites{{
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", false},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", false},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", false},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
}};

// The second text goes into OpenSSL's group list as it stands.
constexpr std::array<std::pair<std::string_view, const char*>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

}  // namespace

std::optional<ClientAuth> ParseClientAuth(std::string_view name) {
  for (const auto& [n, a] : kClientAuth) {
    if (n == name) return a;
  }
  return std::nullopt;
}

std::string_view ClientAuthName(ClientAuth a) {
  for (const auto& [n, v] : kClientAuth) {
    if (v == a) return n;
  }
  // Reached only for a value that has no row in the table.
  return {};
}

std::optional<TlsVersion> ParseTlsVersion(std::string_view name) {
  if (name == "TLS12") return TlsVersion::Tls12;
  if (name == "TLS13") return TlsVersion::Tls13;
  return std::nullopt;
}

// ParseTlsVersion does not know these names either, so a caller that wants to tell "refused" from
// "unknown" must ask here first.
bool IsRefusedTlsVersion(std::string_view name) { return name == "TLS10" || name == "TLS11"; }

// The result points into the constant table, so it stays valid for the whole run and nobody frees
// it.
const CipherSuite* FindCipherSuite(std::string_view name) {
  for (const CipherSuite& c : kCipherSuites) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const char* FindCurve(std::string_view name) {
  for (const auto& [n, group] : kCurves) {
    if (n == name) return group;
  }
  return nullptr;
}

// RequireAnyClientCert is not among these: it demands a certificate but takes one from any issuer.
bool VerifiesClientCert(ClientAuth a) {
  return a == ClientAuth::VerifyClientCertIfGiven || a == ClientAuth::RequireAndVerifyClientCert;
}

// Independent of verifying: VerifyClientCertIfGiven verifies without requiring, and
// RequireAndVerifyClientCert does both.
bool RequiresClientCert(ClientAuth a) {
  return a == ClientAuth::RequireAnyClientCert || a == ClientAuth::RequireAndVerifyClientCert;
}

}  // namespace kestrine::webconfig
