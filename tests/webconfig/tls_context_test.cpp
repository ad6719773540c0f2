/*
 * Builds server contexts from a TlsServerConfig and judges them by real handshakes, looking at
 * what was negotiated rather than at the settings. Each test starts from base(), changes the
 * fields it is about and hands the config to run(), which builds the context and connects a client
 * described by ClientOptions. The cases cover versions, suites, curves, client certificates,
 * allowed names and the chain sent. Configs that cannot work go to BuildTlsContext directly, and
 * there the error text is checked.
 */
#include "webconfig/tls_context.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tls_fixture.hpp"
#include "webconfig/tls_names.hpp"

namespace kestrine::webconfig {
namespace {

using testing::ClientOptions;
using testing::Credentials;
using testing::Handshake;
using testing::HandshakeResult;
using testing::MakeCredentials;

class TlsContextTest : public ::testing::Test {
 protected:
  // Order matters: an issuer has to exist before the certificate it signs, so ca_ comes before
  // client_ and otherCa_ before stranger_. The stranger and the self-signed client carry the same
  // DNS name as the real client, so what sets them apart is who signed them, not what they are
  // called.
  static void SetUpTestSuite() {
    server_ = new Credentials(MakeCredentials("kestrine-server"));
    ca_ = new Credentials(MakeCredentials("test-ca", nullptr, "", true));
    otherCa_ = new Credentials(MakeCredentials("other-ca", nullptr, "", true));
    client_ = new Credentials(MakeCredentials("scraper", ca_, "DNS:prometheus.example,IP:10.0.0.7"));
    stranger_ = new Credentials(MakeCredentials("stranger", otherCa_, "DNS:prometheus.example"));
    selfSigned_ = new Credentials(MakeCredentials("self", nullptr, "DNS:prometheus.example"));
  }

  // Certificate and key are given inline, so no file is involved, and the remaining fields keep
  // their defaults.
  static TlsServerConfig base() {
    TlsServerConfig c;
    c.cert = server_->certPem;
    c.key = server_->keyPem;
    return c;
  }

  static HandshakeResult run(const TlsServerConfig& c, ClientOptions o) {
    Result<TlsContextPtr> ctx = BuildTlsContext(c);
    EXPECT_TRUE(ctx.ok()) << ctx.error().Message();
    // The failed EXPECT above has already marked the test, so a context that was not built cannot
    // pass for a handshake that was rightly refused.
    if (!ctx) return {};
    // By default the client trusts the server's own certificate; a test about the chain names
    // another root instead.
    if (o.trust == nullptr) o.trust = server_;
    return Handshake(NativeHandle(**ctx), o);
  }

  static inline Credentials* server_ = nullptr;
  static inline Credentials* ca_ = nullptr;
  static inline Credentials* otherCa_ = nullptr;
  static inline Credentials* client_ = nullptr;
  static inline Credentials* stranger_ = nullptr;
  static inline Credentials* selfSigned_ = nullptr;
};

TEST_F(TlsContextTest, VersionsDefaultToTls12AndAbove) {
  struct Case {
    const char* name;
    TlsVersion min, max;
    // 0 leaves that end of the client's range open: with 0 and 0 it reaches TLS 1.3 where the
    // server allows it.
    int clientMin, clientMax;
    bool ok;
    const char* version;
  };
  const Case cases[] = {
      {"defaults negotiate TLS 1.3", TlsVersion::Tls12, TlsVersion::Tls13, 0, 0, true, "TLSv1.3"},
      {"a TLS 1.2 client is served", TlsVersion::Tls12, TlsVersion::Tls13, 0, TLS1_2_VERSION, true, "TLSv1.2"},
      {"TLS 1.1 is refused at the default minimum", TlsVersion::Tls12, TlsVersion::Tls13, TLS1_VERSION,
       TLS1_1_VERSION, false, ""},
      {"TLS 1.0 is refused", TlsVersion::Tls12, TlsVersion::Tls13, TLS1_VERSION, TLS1_VERSION, false, ""},
      {"min TLS13 refuses TLS 1.2", TlsVersion::Tls13, TlsVersion::Tls13, 0, TLS1_2_VERSION, false, ""},
      {"max TLS12 caps a TLS 1.3 client", TlsVersion::Tls12, TlsVersion::Tls12, 0, 0, true, "TLSv1.2"},
      {"max TLS12 refuses a TLS 1.3-only client", TlsVersion::Tls12, TlsVersion::Tls12, TLS1_3_VERSION, 0, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServerConfig cfg = base();
    cfg.minVersion = c.min;
    cfg.maxVersion = c.max;
    HandshakeResult r = run(cfg, {.minVersion = c.clientMin, .maxVersion = c.clientMax});
    EXPECT_EQ(r.ok, c.ok) << r.serverError;
    if (c.ok) {
      EXPECT_EQ(r.version, c.version);
      EXPECT_EQ(r.presentedCn, "kestrine-server");
    }
  }
}

TEST_F(TlsContextTest, CipherSuitesAndPreference) {
  TlsServerConfig cfg = base();
  // The cap keeps the choice among TLS 1.2 suites; otherwise both sides would settle on TLS 1.3,
  // whose suites are set apart from these.
  cfg.maxVersion = TlsVersion::Tls12;
  cfg.cipherSuites = {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"};
  // The same two suites in the reverse of the server's order, so the one chosen tells whose order
  // counted. The config uses the standard TLS_ names, the client and the result OpenSSL's.
  const std::string clientOrder = "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384";

  // The server's order wins by default, the client's when told so.
  HandshakeResult r = run(cfg, {.cipherList = clientOrder});
  ASSERT_TRUE(r.ok) << r.serverError;
  EXPECT_EQ(r.cipher, "ECDHE-ECDSA-AES256-GCM-SHA384");
  cfg.preferServerCipherSuites = false;
  r = run(cfg, {.cipherList = clientOrder});
  ASSERT_TRUE(r.ok) << r.serverError;
  EXPECT_EQ(r.cipher, "ECDHE-ECDSA-CHACHA20-POLY1305");

  // A suite left out of the list is refused.
  r = run(cfg, {.cipherList = "ECDHE-ECDSA-AES128-GCM-SHA256"});
  EXPECT_FALSE(r.ok);

  // TLS 1.3 suites are restricted on their own.
  TlsServerConfig t13 = base();
  t13.cipherSuites = {"TLS_CHACHA20_POLY1305_SHA256"};
  // The client puts AES first; getting ChaCha20 shows that the server's list ruled AES out.
  r = run(t13, {.cipherSuites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256"});
  ASSERT_TRUE(r.ok) << r.serverError;
  EXPECT_EQ(r.cipher, "TLS_CHACHA20_POLY1305_SHA256");
  // Naming only TLS 1.3 suites leaves none for TLS 1.2.
  r = run(t13, {.maxVersion = TLS1_2_VERSION});
  EXPECT_FALSE(r.ok);
  t13.maxVersion = TlsVersion::Tls12;
  Result<TlsContextPtr> refused = BuildTlsContext(t13);
  // With the maximum at TLS 1.2 and only a TLS 1.3 suite named, no client could ever connect, so
  // the build itself fails. Above, TLS 1.3 was still possible and only the TLS 1.2 client was
  // turned away.
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("no TLS 1.2 suite"), std::string::npos);
}

TEST_F(TlsContextTest, CurvePreferences) {
  TlsServerConfig cfg = base();
  cfg.curvePreferences = {"CurveP384"};
  // The client would rather have X25519, but P-384 is the only group both sides allow; the result
  // reports it under its other name, secp384r1. With X25519 alone nothing is shared and the
  // handshake fails.
  HandshakeResult r = run(cfg, {.groups = "X25519:P-384"});
  ASSERT_TRUE(r.ok) << r.serverError;
  EXPECT_EQ(r.group, "secp384r1");
  r = run(cfg, {.groups = "X25519"});
  EXPECT_FALSE(r.ok);
}

TEST_F(TlsContextTest, ClientAuthPolicies) {
  // Unscoped so that std::to_string can print it in the trace: 0 is None, 1 Trusted, 2 Untrusted.
  enum Client { None, Trusted, Untrusted };
  struct Case {
    ClientAuth policy;
    Client client;
    bool ok;
    bool seen;  // the server holds a client certificate afterwards
  };
  // The Request and RequireAny policies let the untrusted client in although a CA is configured
  // for them too: they ask for a certificate without verifying it. The two Verify policies differ
  // only for a client that sends none.
  const Case cases[] = {
      {ClientAuth::NoClientCert, None, true, false},
      {ClientAuth::NoClientCert, Trusted, true, false},  // never asked for
      {ClientAuth::RequestClientCert, None, true, false},
      {ClientAuth::RequestClientCert, Untrusted, true, true},
      {ClientAuth::RequireAnyClientCert, None, false, false},
      {ClientAuth::RequireAnyClientCert, Untrusted, true, true},
      {ClientAuth::VerifyClientCertIfGiven, None, true, false},
      {ClientAuth::VerifyClientCertIfGiven, Trusted, true, true},
      {ClientAuth::VerifyClientCertIfGiven, Untrusted, false, false},
      {ClientAuth::RequireAndVerifyClientCert, None, false, false},
      {ClientAuth::RequireAndVerifyClientCert, Trusted, true, true},
      {ClientAuth::RequireAndVerifyClientCert, Untrusted, false, false},
  };
  // In TLS 1.3 the client sends its certificate after the server has finished its part, so a
  // client may think itself connected before it is refused. The table has to hold for both
  // versions.
  for (int maxVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ClientAuthName(c.policy)) + " client " + std::to_string(c.client) + " version " +
                   std::to_string(maxVersion));
      TlsServerConfig cfg = base();
      cfg.clientAuth = c.policy;
      if (c.policy != ClientAuth::NoClientCert) cfg.clientCa = ca_->certPem;
      const Credentials* id = c.client == Trusted ? client_ : c.client == Untrusted ? stranger_ : nullptr;
      HandshakeResult r = run(cfg, {.maxVersion = maxVersion, .identity = id});
      EXPECT_EQ(r.ok, c.ok) << r.serverError;
      // After a refusal there is no session to look into, so seen counts only in the rows that
      // succeed.
      if (r.ok) {
        EXPECT_EQ(r.serverSawCertificate, c.seen);
      }
    }
  }
}

TEST_F(TlsContextTest, ClientAllowedSans) {
  struct Case {
    std::vector<std::string> sans;
    bool ok;
  };
  const Case cases[] = {
      {{"prometheus.example"}, true},
      {{"other.example", "10.0.0.7"}, true},          // an IP SAN
      {{"0:0:0:0:0:ffff:a00:7"}, false},               // an IPv6 text is not the IPv4 SAN
      {{"prometheus.example."}, false},                // exact match only
      {{"PROMETHEUS.example"}, false},
      {{"scraper"}, false},                            // the CN is no SAN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sans.front());
    TlsServerConfig cfg = base();
    cfg.clientAuth = ClientAuth::RequireAndVerifyClientCert;
    cfg.clientCa = ca_->certPem;
    cfg.clientAllowedSans = c.sans;
    HandshakeResult r = run(cfg, {.identity = client_});
    EXPECT_EQ(r.ok, c.ok) << r.serverError;
  }
  // Without verification the names still decide.
  TlsServerConfig any = base();
  // No CA is set and the certificate is self-signed, so the list of names is all that separates
  // the two runs: the same client passes with its own name and fails with another.
  any.clientAuth = ClientAuth::RequireAnyClientCert;
  any.clientAllowedSans = {"prometheus.example"};
  EXPECT_TRUE(run(any, {.identity = selfSigned_}).ok);
  any.clientAllowedSans = {"elsewhere.example"};
  EXPECT_FALSE(run(any, {.identity = selfSigned_}).ok);
}

TEST_F(TlsContextTest, UnusablePairsAreErrors) {
  const Credentials other = MakeCredentials("other");
  struct Case {
    const char* name;
    std::string cert, key, ca;
    const char* error;
  };
  const Case cases[] = {
      {"key of another certificate", server_->certPem, other.keyPem, "", "key (inline) does not match cert (inline)"},
      {"no certificate in the text", "not pem", server_->keyPem, "", "cert (inline) holds no PEM certificate"},
      {"a key given as certificate", server_->keyPem, server_->keyPem, "", "holds no PEM certificate"},
      {"no key in the text", server_->certPem, server_->certPem, "", "key (inline) holds no usable PEM private key"},
      {"client CA without a certificate", server_->certPem, server_->keyPem, "junk",
       "client_ca (inline) holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServerConfig cfg;
    cfg.cert = c.cert;
    cfg.key = c.key;
    cfg.clientCa = c.ca;
    // Only the last row has a CA text; it is paired with a policy that verifies against it.
    if (!c.ca.empty()) cfg.clientAuth = ClientAuth::RequireAndVerifyClientCert;
    Result<TlsContextPtr> got = BuildTlsContext(cfg);
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the section's name.
    EXPECT_EQ(got.error().Message().rfind("tls_server_config: ", 0), 0U) << got.error().Message();
  }
  // An encrypted key fails instead of asking for a password on the terminal.
  BIO* b = BIO_new(BIO_s_mem());
  // With neither a key string nor a callback, OpenSSL takes the last argument as the passphrase, a
  // NUL-terminated string. The parameter is a plain void*, hence the cast.
  PEM_write_bio_PrivateKey(b, server_->key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                           const_cast<char*>("secret"));
  char* data = nullptr;
  // This hands out a pointer into the BIO's own buffer, not a copy, so enc.key has to take the
  // bytes before BIO_free.
  const long n = BIO_get_mem_data(b, &data);
  TlsServerConfig enc;
  enc.cert = server_->certPem;
  enc.key.assign(data, static_cast<std::size_t>(n));
  BIO_free(b);
  Result<TlsContextPtr> got = BuildTlsContext(enc);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("encrypted"), std::string::npos);
}

TEST_F(TlsContextTest, ChainAfterTheLeafIsSent) {
  const Credentials intermediate = MakeCredentials("intermediate", ca_, "", true);
  const Credentials leaf = MakeCredentials("leaf", &intermediate);
  TlsServerConfig cfg;
  // The leaf comes first because the key belongs to it; what follows is sent along as the chain.
  cfg.cert = leaf.certPem + intermediate.certPem;
  cfg.key = leaf.keyPem;
  // The client trusts only the root: it needs the intermediate from the server.
  HandshakeResult r = run(cfg, {.trust = ca_});
  ASSERT_TRUE(r.ok) << r.serverError;
  EXPECT_EQ(r.presentedCn, "leaf");
  cfg.cert = leaf.certPem;
  // The same leaf without its intermediate fails, which proves that the run above passed because
  // of what the server sent.
  EXPECT_FALSE(run(cfg, {.trust = ca_}).ok);
}

}  // namespace
}  // namespace kestrine::webconfig
