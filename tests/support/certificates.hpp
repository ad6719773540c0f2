#pragma once

// Certificates made on the spot with OpenSSL: P-256 keys, self-signed or
// signed by a test CA. For the tests that link OpenSSL.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace kestrine::support {

struct Credentials {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string certPem, keyPem;
};

// A certificate for `cn`; self-signed when `issuer` is null. `sans` is an
// OpenSSL SAN text such as "DNS:localhost,IP:127.0.0.1"; `ca` makes a CA.
Credentials MakeCredentials(const std::string& cn, const Credentials* issuer = nullptr,
                            const std::string& sans = "DNS:localhost,IP:127.0.0.1", bool ca = false);

// The subject's common name; empty for no certificate.
std::string SubjectCn(X509* cert);

}  // namespace kestrine::support
