#pragma once

// TLS handshakes between a server context and a client over a memory BIO
// pair: no sockets. The certificates come from support/certificates.hpp.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "support/certificates.hpp"
#include "support/temp_dir.hpp"

namespace kestrine::webconfig::testing {

using support::Credentials;
using support::MakeCredentials;
using support::TempDir;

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
    r.presentedCn = support::SubjectCn(presented);
    X509_free(presented);
  }
  SSL_free(server);
  SSL_free(client);
  SSL_CTX_free(cctx);
  ERR_clear_error();
  return r;
}

}  // namespace kestrine::webconfig::testing
