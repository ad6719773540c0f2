#pragma once

// Certificates made on the spot (P-256 keys, self-signed or signed by a
// test CA), written to a temporary folder, and TLS handshakes between a
// server context and a client over a memory BIO pair: no sockets.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kestrine::webconfig::testing {

struct Credentials {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
  std::string certPem, keyPem;
};

inline std::string toPem(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

inline std::string toPem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

inline void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn`; self-signed when `issuer` is null. `sans` is an
// OpenSSL SAN text such as "DNS:localhost,IP:127.0.0.1".
inline Credentials MakeCredentials(const std::string& cn, const Credentials* issuer = nullptr,
                                   const std::string& sans = "DNS:localhost,IP:127.0.0.1", bool ca = false) {
  Credentials c;
  c.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  c.cert.reset(X509_new(), X509_free);
  X509* x = c.cert.get();
  static long serial = 1;
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, c.key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuerCert));
  addExtension(x, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (ca) addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!sans.empty()) addExtension(x, issuerCert, NID_subject_alt_name, sans.c_str());
  X509_sign(x, issuer != nullptr ? issuer->key.get() : c.key.get(), EVP_sha256());
  c.certPem = toPem(x);
  c.keyPem = toPem(c.key.get());
  return c;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrine-webconfig-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes through a new file and a rename, the way renewal tools replace files.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string target = *this / name;
    const std::string temp = target + ".new";
    std::ofstream(temp, std::ios::binary) << content;
    std::filesystem::rename(temp, target);
    return target;
  }

 private:
  std::string path_;
};

struct ClientOptions {
  int minVersion = 0, maxVersion = 0;  // 0: OpenSSL's defaults
  std::string cipherList{};    // TLS 1.2 and below
  std::string cipherSuites{};  // TLS 1.3
  std::string groups{};
  const Credentials* identity = nullptr;  // the client certificate, if any
  const Credentials* trust = nullptr;     // the certificate the server must present
};

struct HandshakeResult {
  bool ok = false;
  std::string serverError;  // the server side's OpenSSL reason when it failed
  std::string version;      // "TLSv1.3"
  std::string cipher;       // OpenSSL's name of the suite
  std::string group;        // the key exchange group
  bool serverSawCertificate = false;
  std::string presentedCn;  // the CN of the certificate the server sent
};

inline std::string subjectCn(X509* x) {
  if (x == nullptr) return {};
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, buf, sizeof(buf));
  return buf;
}

// Runs one handshake between a new server connection on `serverCtx` and a
// client configured by `o`, then one byte each way.
inline HandshakeResult Handshake(SSL_CTX* serverCtx, const ClientOptions& o) {
  HandshakeResult r;
  ERR_clear_error();
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  // The client may offer what the server must refuse (TLS 1.1, weak suites).
  SSL_CTX_set_security_level(cctx, 0);
  if (o.minVersion != 0) SSL_CTX_set_min_proto_version(cctx, o.minVersion);
  if (o.maxVersion != 0) SSL_CTX_set_max_proto_version(cctx, o.maxVersion);
  if (!o.cipherList.empty()) SSL_CTX_set_cipher_list(cctx, o.cipherList.c_str());
  if (!o.cipherSuites.empty()) SSL_CTX_set_ciphersuites(cctx, o.cipherSuites.c_str());
  if (!o.groups.empty()) SSL_CTX_set1_groups_list(cctx, o.groups.c_str());
  if (o.identity != nullptr) {
    SSL_CTX_use_certificate(cctx, o.identity->cert.get());
    SSL_CTX_use_PrivateKey(cctx, o.identity->key.get());
  }
  if (o.trust != nullptr) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(cctx), o.trust->cert.get());
    SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
  }
  SSL* client = SSL_new(cctx);
  SSL* server = SSL_new(serverCtx);
  BIO* cb = nullptr;
  BIO* sb = nullptr;
  BIO_new_bio_pair(&cb, 0, &sb, 0);
  SSL_set_bio(client, cb, cb);
  SSL_set_bio(server, sb, sb);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);

  bool clientDone = false, serverDone = false, failed = false;
  for (int i = 0; i < 50 && !failed && !(clientDone && serverDone); ++i) {
    if (!clientDone) {
      const int rc = SSL_do_handshake(client);
      const int e = SSL_get_error(client, rc);
      if (rc == 1) clientDone = true;
      else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) failed = true;
    }
    if (!serverDone) {
      ERR_clear_error();
      const int rc = SSL_do_handshake(server);
      const int e = SSL_get_error(server, rc);
      if (rc == 1) {
        serverDone = true;
      } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        failed = true;
        const unsigned long err = ERR_peek_last_error();
        r.serverError = err != 0 ? ERR_reason_error_string(err) : "handshake failed";
      }
    }
  }
  // TLS 1.3 sends the client's certificate after the client considers the
  // handshake done; a byte each way lets the server see and judge it.
  if (!failed && clientDone && serverDone) {
    char byte = 'x';
    SSL_write(client, &byte, 1);
    ERR_clear_error();
    const int rc = SSL_read(server, &byte, 1);
    if (rc != 1) {
      failed = true;
      const unsigned long err = ERR_peek_last_error();
      r.serverError = err != 0 ? ERR_reason_error_string(err) : "read failed";
    }
  }
  r.ok = !failed && clientDone && serverDone;
  if (r.ok) {
    r.version = SSL_get_version(server);
    r.cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(server));
    const int nid = static_cast<int>(SSL_get_negotiated_group(server));
    r.group = nid > 0 ? OBJ_nid2sn(nid) : "";
    X509* peer = SSL_get1_peer_certificate(server);
    r.serverSawCertificate = peer != nullptr;
    X509_free(peer);
    X509* presented = SSL_get1_peer_certificate(client);
    r.presentedCn = subjectCn(presented);
    X509_free(presented);
  }
  SSL_free(server);
  SSL_free(client);
  SSL_CTX_free(cctx);
  ERR_clear_error();
  return r;
}

}  // namespace kestrine::webconfig::testing
