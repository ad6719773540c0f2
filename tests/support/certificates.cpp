/*
 * Builds X.509 certificates in memory and hands them out both as OpenSSL objects and as PEM text.
 * MakeCredentials fills in the fields, adds extensions, signs, then serialises; an issuer from an
 * earlier call chains the new certificate to it. Shared pointers free key and certificate with
 * their last holder.
 */
#include "support/certificates.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>

namespace kestrine::support {

namespace {

// What `write` put into a memory BIO.
template <class F>
std::string pem(F write) {
  BIO* b = BIO_new(BIO_s_mem());
  write(b);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // Copied here because data points into the BIO's own buffer, which BIO_free releases.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so ours is freed.
  X509_EXTENSION_free(ext);
}

}  // namespace

Credentials MakeCredentials(const std::string& cn, const Credentials* issuer, const std::string& sans, bool ca) {
  static std::atomic<long> serial{1};
  Credentials c;
  c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  c.cert.reset(X509_new(), X509_free);
  X509* x = c.cert.get();
  // Versions count from zero: 2 means v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, c.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate names itself, so its subject must be filled in first.
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  addExtension(x, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!sans.empty()) addExtension(x, issuerCert, NID_subject_alt_name, sans.c_str());
  // Signed last, since the signature covers the fields set above.
  X509_sign(x, issuer != nullptr ? issuer->key.get() : c.key.get(), EVP_sha256());
  c.certPem = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  c.keyPem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, c.key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return c;
}

std::string SubjectCn(X509* cert) {
  if (cert == nullptr) return {};
  // Zeroed, so a subject without a CN yields an empty string.
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof(buf));
  return buf;
}

}  // namespace kestrine::support
