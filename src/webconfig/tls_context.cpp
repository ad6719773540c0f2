/*
 * Turns the TLS settings into a Boost.Asio context by driving OpenSSL on its native handle.
 * BuildTlsContext wraps build, which sets options, suites, versions, curves, the certificate pair,
 * the client CA and the client policy in turn and returns at the first error, so a half-configured
 * context is never handed out. Suites come before versions because they decide whether TLS 1.2 can
 * stay enabled. The steps share the context and OpenSSL's error queue, which belongs to the thread
 * and is emptied before returning.
 */
#include "webconfig/tls_context.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "config/input_file.hpp"
#include "webconfig/tls_names.hpp"

namespace kestrine::webconfig {

namespace {

namespace ssl = boost::asio::ssl;

constexpr std::string_view kWhere = "tls_server_config: ";

// The last OpenSSL error as text, and the error queue emptied.
std::string openSslError() {
  // ERR_get_error removes the oldest entry and gives 0 once the queue is empty, so the loop ends
  // holding the newest one.
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return "unknown OpenSSL error";
  char buf[256];
  // Cuts a long message to the buffer and still ends it with a NUL.
  ERR_error_string_n(last, buf, sizeof(buf));
  return buf;
}

// These deleters let the early returns below drop OpenSSL objects without a free call on each
// path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A PEM source: inline text or a file, with the name messages use.
struct Pem {
  // The PEM content itself, whichever source it came from.
  std::string text;
  std::string name;  // "cert_file /etc/c.pem" or "cert (inline)"
};

// A file path wins over inline text. With neither given the result is an empty text under the
// inline name, not an error; the caller then reports that it holds no certificate or key.
Result<Pem> readPem(const std::string& file, const std::string& inlineText, std::string_view fileKey,
                    std::string_view inlineKey) {
  if (file.empty()) return Pem{inlineText, fmt::format("{} (inline)", inlineKey)};
  Result<std::string> text = config::readFile(file);
  if (!text) return Error::New(fmt::format("{}{} {}: {}", kWhere, fileKey, file, text.error().Message()));
  return Pem{std::move(*text), fmt::format("{} {}", fileKey, file)};
}

// The BIO reads the caller's bytes in place and does not copy them, so the text must outlive it; a
// temporary string here would leave it dangling.
BioPtr memoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Every certificate in a PEM text, in order.
std::vector<X509Ptr> readCertificates(const std::string& text) {
  // The PEM reader passes over blocks of other kinds, so a private key kept in the same text does
  // no harm. An empty result means no certificate could be read, and each caller turns that into
  // its own error.
  std::vector<X509Ptr> out;
  BioPtr bio = memoryBio(text);
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

// No password prompt: an encrypted key must fail, not wait on a terminal.
int noPassword(char*, int, int, void*) { return 0; }

// Installs the server's certificate, its chain and its key. The certificate goes in before the
// key, because the match check compares the two that the context holds.
Error loadPair(SSL_CTX* ctx, const TlsServerConfig& c) {
  Result<Pem> cert = readPem(c.certFile, c.cert, "cert_file", "cert");
  if (!cert) return cert.error();
  Result<Pem> key = readPem(c.keyFile, c.key, "key_file", "key");
  if (!key) return key.error();

  std::vector<X509Ptr> chain = readCertificates(cert->text);
  if (chain.empty()) return Error::New(fmt::format("{}{} holds no PEM certificate", kWhere, cert->name));
  // The first certificate must be the server's own. The context takes its own reference, so
  // `chain` may free its copy on return.
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) {
    return Error::New(fmt::format("{}{}: {}", kWhere, cert->name, openSslError()));
  }
  // The rest are issuers sent along with it: of three certificates, index 0 is the server's and 1
  // and 2 form the chain. The add1 call counts a new reference; an add0 call would take over the
  // one that X509Ptr frees.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) {
      return Error::New(fmt::format("{}{}: {}", kWhere, cert->name, openSslError()));
    }
  }

  BioPtr bio = memoryBio(key->text);
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr);
  if (!pkey) {
    ERR_clear_error();
    return Error::New(fmt::format("{}{} holds no usable PEM private key (an encrypted key is not supported)",
                                  kWhere, key->name));
  }
  if (SSL_CTX_use_PrivateKey(ctx, pkey.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return Error::New(fmt::format("{}{} does not match {}", kWhere, key->name, cert->name));
  }
  return {};
}

// Having no CA is a success here, as the policies that do not verify a certificate can work
// without one.
Error loadClientCa(SSL_CTX* ctx, const TlsServerConfig& c) {
  if (c.clientCaFile.empty() && c.clientCa.empty()) return {};
  Result<Pem> ca = readPem(c.clientCaFile, c.clientCa, "client_ca_file", "client_ca");
  if (!ca) return ca.error();
  std::vector<X509Ptr> certs = readCertificates(ca->text);
  if (certs.empty()) return Error::New(fmt::format("{}{} holds no PEM certificate", kWhere, ca->name));
  // Borrowed from the context, which frees it; it must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const X509Ptr& x : certs) {
    // The store verifies client certificates; the list names the accepted
    // issuers in the certificate request.
    if (X509_STORE_add_cert(store, x.get()) != 1 || SSL_CTX_add_client_CA(ctx, x.get()) != 1) {
      return Error::New(fmt::format("{}{}: {}", kWhere, ca->name, openSslError()));
    }
  }
  return {};
}

// OpenSSL keeps the suites of TLS 1.3 apart from the older ones, with a setter for each, so the
// names are split into two colon-separated lists. TLS_AES_128_GCM_SHA256 with
// TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 gives one entry in each list and leaves tls12Usable true.
Error setSuites(SSL_CTX* ctx, const TlsServerConfig& c, bool& tls12Usable) {
  tls12Usable = true;
  // No names given: OpenSSL's default suites stay for both versions.
  if (c.cipherSuites.empty()) return {};
  std::string tls12, tls13;
  for (const std::string& name : c.cipherSuites) {
    const CipherSuite* s = FindCipherSuite(name);
    if (s == nullptr) return Error::New(fmt::format("{}unknown cipher suite \"{}\"", kWhere, name));
    std::string& list = s->tls13 ? tls13 : tls12;
    if (!list.empty()) list += ':';
    list += s->openssl;
  }
  if (!tls12.empty() && SSL_CTX_set_cipher_list(ctx, tls12.c_str()) != 1) {
    return Error::New(fmt::format("{}cipher_suites: {}", kWhere, openSslError()));
  }
  // When only TLS 1.2 suites are named this is skipped, and TLS 1.3 keeps OpenSSL's default
  // suites.
  if (!tls13.empty() && SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) {
    return Error::New(fmt::format("{}cipher_suites: {}", kWhere, openSslError()));
  }
  // Only TLS 1.3 suites named: no suite is left for TLS 1.2.
  tls12Usable = !tls12.empty();
  return {};
}

// Joins the group names in the order given, so CurveP256 and X25519 become "P-256:X25519". An
// empty list keeps OpenSSL's default groups.
Error setCurves(SSL_CTX* ctx, const TlsServerConfig& c) {
  if (c.curvePreferences.empty()) return {};
  std::string list;
  for (const std::string& name : c.curvePreferences) {
    const char* group = FindCurve(name);
    if (group == nullptr) return Error::New(fmt::format("{}unknown curve \"{}\"", kWhere, name));
    if (!list.empty()) list += ':';
    list += group;
  }
  if (SSL_CTX_set1_groups_list(ctx, list.c_str()) != 1) {
    return Error::New(fmt::format("{}curve_preferences: {}", kWhere, openSslError()));
  }
  return {};
}

// Whether one subject alternative name equals an allowed text exactly; an
// IP address is compared as an address, so "::1" matches its long forms.
bool sanMatches(const GENERAL_NAME* name, const std::string& allowed) {
  switch (name->type) {
    case GEN_DNS:
    case GEN_EMAIL:
    case GEN_URI: {
      // These three kinds share one string type in the union, so one comparison serves them all.
      const ASN1_STRING* s = name->d.ia5;
      // The length is compared first: it keeps memcmp within both texts and counts embedded NUL
      // bytes, so a longer name cannot pass as its beginning. Case counts, and a wildcard matches
      // only the same text.
      return static_cast<std::size_t>(ASN1_STRING_length(s)) == allowed.size() &&
             std::memcmp(ASN1_STRING_get0_data(s), allowed.data(), allowed.size()) == 0;
    }
    case GEN_IPADD: {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      unsigned char want[16];
      const int len = ASN1_STRING_length(ip);
      const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
      return family != 0 && ::inet_pton(family, allowed.c_str(), want) == 1 &&
             std::memcmp(ASN1_STRING_get0_data(ip), want, static_cast<std::size_t>(len)) == 0;
    }
    default:
      return false;
  }
}

bool anySanAllowed(X509* cert, const std::vector<std::string>& allowed) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  // Null when the certificate has no such extension or it cannot be decoded; either way nothing is
  // allowed.
  if (names == nullptr) return false;
  // A flag rather than a return from inside the loop, because the decoded names must be freed
  // first.
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    for (const std::string& a : allowed) {
      if (sanMatches(n, a)) {
        found = true;
        break;
      }
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

// Maps the policy to OpenSSL's flags: NoClientCert asks for nothing, RequestClientCert and
// VerifyClientCertIfGiven ask but accept none, and the two Require policies also fail the
// handshake when none comes.
void setClientPolicy(ssl::context& context, const TlsServerConfig& c) {
  int mode = SSL_VERIFY_NONE;
  if (c.clientAuth != ClientAuth::NoClientCert) mode = SSL_VERIFY_PEER;
  if (RequiresClientCert(c.clientAuth)) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  // Must come before set_verify_callback: the null callback passed here would replace one
  // installed earlier, while Asio's call keeps the mode set here.
  SSL_CTX_set_verify(context.native_handle(), mode, nullptr);
  if (mode == SSL_VERIFY_NONE) return;
  // The lambda holds copies, since it runs in handshakes long after `c` may be gone.
  context.set_verify_callback([verify = VerifiesClientCert(c.clientAuth), sans = c.clientAllowedSans](
                                  bool preverified, ssl::verify_context& v) {
    X509_STORE_CTX* store = v.native_handle();
    // Policies that only ask for a certificate take it whatever its issuer.
    if (verify && !preverified) return false;
    // OpenSSL calls this for the certificates of the chain in turn; depth 0 is the client's own,
    // the only one whose names count.
    if (!sans.empty() && X509_STORE_CTX_get_error_depth(store) == 0) {
      X509* leaf = X509_STORE_CTX_get_current_cert(store);
      if (leaf == nullptr || !anySanAllowed(leaf, sans)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
      }
    }
    return true;
  });
}

int protocolVersion(TlsVersion v) { return v == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION; }

Result<TlsContextPtr> build(const TlsServerConfig& c) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  long options = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION;
  if (c.preferServerCipherSuites) options |= SSL_OP_CIPHER_SERVER_PREFERENCE;
  SSL_CTX_set_options(ctx, options);
  // Resumed sessions keep the client's verified certificate; OpenSSL
  // refuses to resume them without a context name.
  static constexpr unsigned char kSessionContext[] = "kestrine";
  // The size less one leaves out the closing NUL, so the name is 8 bytes.
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof(kSessionContext) - 1);

  bool tls12Usable = true;
  if (Error err = setSuites(ctx, c, tls12Usable)) return err;
  TlsVersion minVersion = c.minVersion;
  if (!tls12Usable) {
    if (c.maxVersion == TlsVersion::Tls12) {
      return Error::New(fmt::format("{}cipher_suites names no TLS 1.2 suite, and max_version TLS12 rules out "
                                    "TLS 1.3",
                                    kWhere));
    }
    // setSuites left the TLS 1.2 list untouched, so a TLS 1.2 client would still get OpenSSL's
    // default suites. With only TLS_AES_128_GCM_SHA256 named, a minimum of TLS 1.2 is therefore
    // raised to 1.3.
    minVersion = TlsVersion::Tls13;
  }
  if (SSL_CTX_set_min_proto_version(ctx, protocolVersion(minVersion)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, protocolVersion(c.maxVersion)) != 1) {
    return Error::New(fmt::format("{}min_version/max_version: {}", kWhere, openSslError()));
  }
  if (Error err = setCurves(ctx, c)) return err;
  if (Error err = loadPair(ctx, c)) return err;
  if (Error err = loadClientCa(ctx, c)) return err;
  setClientPolicy(*context, c);
  return context;
}

}  // namespace

Result<TlsContextPtr> BuildTlsContext(const TlsServerConfig& config) {
  try {
    Result<TlsContextPtr> out = build(config);
    // Entries left in the queue could make a later, unrelated SSL call on this thread look failed.
    ERR_clear_error();
    return out;
  } catch (const std::exception& e) {
    // Asio throws when OpenSSL cannot make a context at all (out of memory).
    ERR_clear_error();
    return Error::New(fmt::format("{}{}", kWhere, e.what()));
  }
}

::ssl_ctx_st* NativeHandle(boost::asio::ssl::context& context) { return context.native_handle(); }

}  // namespace kestrine::webconfig
