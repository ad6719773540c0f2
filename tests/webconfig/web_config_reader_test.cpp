/*
 * Checks ParseWebConfig, which takes the YAML text of a web configuration and the path it belongs
 * to, and gives back either a filled WebConfig or an error. The tests hand over text built in
 * memory, so the path only serves as the base for relative file names and as the prefix of error
 * messages. Accepted texts are checked field by field, while rejected ones go through a table that
 * pairs each text with the start of its message. The tests share two constants and a joining
 * helper but no mutable state, so they can run in any order.
 */
#include "webconfig/web_config_reader.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrine::webconfig {
namespace {

// Two expectations depend on this value: relative names resolve against its folder, /etc/kestrine,
// and error messages start with the whole path. Changing it means changing the expected paths in
// AFullFile as well.
constexpr const char* kPath = "/etc/kestrine/web.yml";
// Has the form the parser asks for: a $2b$ prefix, cost 04 and 60 characters in total. The tests
// compare it as text and never check a password against it.
constexpr const char* kReaderHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";

// Joins by appending: g++ 12 warns falsely on some chains of operator+.
std::string cat(std::initializer_list<std::string_view> parts) {
  // Returns an owned string, so the result stays valid after the views in the list, which may
  // point into temporaries of the caller's expression, are gone.
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Sets nearly every section to a value that differs from its default where it can, so a key that
// was parsed but not stored would show up here.
TEST(WebConfigReaderTest, AFullFile) {
  // The raw strings keep their line breaks and indentation, which YAML reads as structure, so
  // reindenting them changes the document. The hash is spliced in twice, once plain and once
  // inside single quotes, to cover both ways of writing it.
  const std::string text = cat({R"(
tls_server_config:
  cert_file: certs/server.crt
  key_file: /etc/kestrine/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ../ca.pem
  client_allowed_sans: [prometheus.example]
  min_version: TLS13
  max_version: TLS13
  cipher_suites:
    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
    - TLS_AES_256_GCM_SHA384
  prefer_server_cipher_suites: false
  curve_preferences: [X25519, CurveP256]
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    Strict-Transport-Security: max-age=31536000
    X-XSS-Protection: ""
basic_auth_users:
  prometheus: )", kReaderHash, R"(
  "second user": ')", kReaderHash, R"('
rate_limit:
  interval: 100ms
  burst: 5
)"});
  // The result is checked with an ASSERT before it is dereferenced, because a failed parse holds
  // an error and no config; the message is printed to show why.
  Result<WebConfig> got = ParseWebConfig(text, kPath);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const WebConfig& c = *got;
  EXPECT_TRUE(c.tls);
  const TlsServerConfig& t = c.tlsServer;
  // Relative paths start from the file's own folder.
  EXPECT_EQ(t.certFile, "/etc/kestrine/certs/server.crt");
  // An absolute path is kept as written and does not get the folder put in front.
  EXPECT_EQ(t.keyFile, "/etc/kestrine/server.key");
  // The parent step is folded away: /etc/kestrine joined with ../ca.pem becomes /etc/ca.pem.
  EXPECT_EQ(t.clientCaFile, "/etc/ca.pem");
  EXPECT_EQ(t.clientAuth, ClientAuth::RequireAndVerifyClientCert);
  EXPECT_EQ(t.clientAllowedSans, std::vector<std::string>{"prometheus.example"});
  EXPECT_EQ(t.minVersion, TlsVersion::Tls13);
  EXPECT_EQ(t.maxVersion, TlsVersion::Tls13);
  // One name is a TLS 1.2 suite and the other a TLS 1.3 suite. Both are kept even though
  // min_version is TLS13, and only their number is checked here.
  EXPECT_EQ(t.cipherSuites.size(), 2U);
  EXPECT_FALSE(t.preferServerCipherSuites);
  EXPECT_EQ(t.curvePreferences, (std::vector<std::string>{"X25519", "CurveP256"}));
  EXPECT_FALSE(c.http2);
  // In the allow-list's order, the blank one left out.
  EXPECT_EQ(c.headers, (std::vector<Header>{{"Strict-Transport-Security", "max-age=31536000"},
                                            {"X-Frame-Options", "deny"}}));
  // Must be an ASSERT, since the lines below index into the vector. The users are expected in the
  // order of the file.
  ASSERT_EQ(c.users.size(), 2U);
  EXPECT_EQ(c.users[0].name, "prometheus");
  EXPECT_EQ(c.users[1].name, "second user");
  // The quotes around the second hash belong to the YAML syntax and must not end up in the stored
  // value.
  EXPECT_EQ(c.users[1].hash, kReaderHash);
  // 100ms is 100 times 1,000,000 nanoseconds, hence 100'000'000.
  EXPECT_EQ(c.rateLimit.interval, util::Duration::Nanoseconds(100'000'000));
  EXPECT_EQ(c.rateLimit.burst, 5);
}

// Covers what is left out: first texts that configure nothing, then the smallest TLS section that
// is accepted.
TEST(WebConfigReaderTest, DefaultsAndEmptyFiles) {
  // The last text has a tls_server_config key with no value. That counts as absent, so TLS stays
  // off and no cert_file is demanded, unlike a section that holds some keys but lacks the
  // certificate.
  for (const char* text : {"", "# only a comment\n", "---\n", "tls_server_config:\nbasic_auth_users: {}\n"}) {
    SCOPED_TRACE(text);
    Result<WebConfig> got = ParseWebConfig(text, kPath);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_FALSE(got->tls);
    EXPECT_TRUE(got->users.empty());
    EXPECT_TRUE(got->headers.empty());
  }
  // Only the two required keys are given, so the values below are the defaults. The names c and k
  // refer to no real files, which parsing does not mind.
  Result<WebConfig> got = ParseWebConfig("tls_server_config:\n  cert_file: c\n  key_file: k\n", kPath);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->tlsServer.clientAuth, ClientAuth::NoClientCert);
  EXPECT_EQ(got->tlsServer.minVersion, TlsVersion::Tls12);
  EXPECT_EQ(got->tlsServer.maxVersion, TlsVersion::Tls13);
  EXPECT_TRUE(got->tlsServer.preferServerCipherSuites);
  EXPECT_TRUE(got->http2);
}

// Messages about a single key or value carry its line, while those about a missing key or a clash
// between keys name only the section. Several texts break more than one rule, so the table also
// fixes which check comes first: a second cert_file that is a list is reported as a duplicate, not
// as a wrong type.
TEST(WebConfigReaderTest, Errors) {
  const std::string tls = "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n";
  struct Case {
    std::string text;
    const char* error;  // the whole message after "<path>: "
  };
  const Case cases[] = {
      // The document itself.
      {"tls_server_config: [1\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"- a\n- b\n", "line 1: the file must be a mapping"},
      {"plain text\n", "line 1: the file must be a mapping"},
      {"tls_server_confg: {}\n", "line 1: unknown key \"tls_server_confg\" in the file"},
      {"\ntls_server_confg:\n  cert_file: c\n", "line 2: unknown key \"tls_server_confg\" in the file"},
      {"basic_auth_users: {}\nbasic_auth_users: {}\n", "line 2: key \"basic_auth_users\" is given twice in the file"},
      {"basic_auth_users:\n  <<: {a: b}\n", "line 2: merge keys are not supported in basic_auth_users"},
      {"? [a]\n: b\n", "line 1: a key in the file is not a text"},
      // tls_server_config.
      {tls + "  cert_fle: x\n", "line 4: unknown key \"cert_fle\" in tls_server_config"},
      {"tls_server_config: yes\n", "line 1: tls_server_config must be a mapping"},
      {"tls_server_config:\n  key_file: k\n", "tls_server_config: cert_file is missing"},
      {"tls_server_config:\n  cert_file: c\n", "tls_server_config: key_file is missing"},
      {"tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config: cert_file is missing"},
      {tls + "  cert: inline\n", "tls_server_config: cert and cert_file are both given"},
      {tls + "  key: inline\n", "tls_server_config: key and key_file are both given"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca: x\n  client_ca_file: y\n",
       "tls_server_config: client_ca and client_ca_file are both given"},
      {tls + "  cert_file: [a]\n", "line 4: key \"cert_file\" is given twice in tls_server_config"},
      {"tls_server_config:\n  cert_file: [a]\n  key_file: k\n", "line 2: cert_file must be a text"},
      {tls + "  client_auth_type: RequireClientCert\n",
       "line 4: unknown client_auth_type \"RequireClientCert\": use NoClientCert, RequestClientCert, "
       "RequireAnyClientCert, VerifyClientCertIfGiven or RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: requireandverifyclientcert\n", "line 4: unknown client_auth_type"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "tls_server_config: client_auth_type VerifyClientCertIfGiven needs client_ca_file"},
      {tls + "  client_ca_file: ca.pem\n",
       "tls_server_config: client_ca_file is given but client_auth_type NoClientCert never asks for a client "
       "certificate: use RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca\n  client_allowed_sans: [a]\n",
       "tls_server_config: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [a]\n",
       "tls_server_config: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert"},
      {tls + "  min_version: TLS11\n", "line 4: min_version TLS11 is not supported: use TLS12 or TLS13"},
      {tls + "  max_version: TLS10\n", "line 4: max_version TLS10 is not supported: use TLS12 or TLS13"},
      {tls + "  min_version: TLSv1.2\n", "line 4: unknown TLS version \"TLSv1.2\" in min_version: use TLS12 or TLS13"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n", "tls_server_config: min_version is above max_version"},
      {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n", "line 4: unknown cipher suite \"TLS_RSA_WITH_RC4_128_SHA\""},
      {tls + "  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
       "line 4: unknown cipher suite \"ECDHE-RSA-AES128-GCM-SHA256\""},
      {tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n", "line 4: cipher_suites must be a list"},
      {tls + "  max_version: TLS12\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "tls_server_config: cipher_suites names no TLS 1.2 suite, and max_version TLS12 rules out TLS 1.3"},
      {tls + "  curve_preferences: [P-256]\n",
       "line 4: unknown curve \"P-256\": use CurveP256, CurveP384, CurveP521 or X25519"},
      {tls + "  prefer_server_cipher_suites: \"true\"\n", "line 4: prefer_server_cipher_suites must be true or false"},
      // http_server_config.
      {"http_server_config:\n  header: {}\n", "line 2: unknown key \"header\" in http_server_config"},
      {"http_server_config:\n  http2: 1\n", "line 2: http2 must be true or false"},
      {"http_server_config:\n  headers:\n    Server: kestrine\n",
       "line 3: header \"Server\" is not one that can be set: use Strict-Transport-Security, "
       "Content-Security-Policy, X-Frame-Options, X-Content-Type-Options or X-XSS-Protection"},
      {"http_server_config:\n  headers:\n    x-frame-options: deny\n", "line 3: header \"x-frame-options\" is not one"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "line 3: header X-Frame-Options: \"allow\" is neither deny nor sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "line 3: header X-Content-Type-Options: \"sniff\" is not nosniff"},
      {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
       "line 3: header Content-Security-Policy: the value holds a control character"},
      // basic_auth_users.
      {"basic_auth_users:\n  prometheus: s3cret\n",
       "line 2: the password hash of user \"prometheus\" is not a bcrypt hash ($2a$, $2b$ or $2y$, cost 04 to 31, "
       "60 characters)"},
      {"basic_auth_users:\n  prometheus: $2x$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC\n",
       "line 2: the password hash of user \"prometheus\" is not a bcrypt hash"},
      {"basic_auth_users:\n  prometheus:\n", "line 2: the password hash of user \"prometheus\" is not a bcrypt hash"},
      {cat({"basic_auth_users:\n  \"a:b\": ", kReaderHash, "\n"}),
       "line 2: user \"a:b\" in basic_auth_users holds a colon, which basic auth cannot send"},
      {"basic_auth_users: [a]\n", "line 1: basic_auth_users must be a mapping"},
      // rate_limit.
      {"rate_limit:\n  interval: 1d\n  burst: 1\n", "line 2: rate_limit interval must be a duration such as 1s or 100ms"},
      {"rate_limit:\n  interval: 1s\n  burst: many\n", "line 3: rate_limit burst must be a whole number of 0 or more"},
      {"rate_limit:\n  interval: 1s\n", "rate_limit: an interval above 0 needs a burst of 1 or more"},
      {"rate_limit:\n  every: 1s\n", "line 2: unknown key \"every\" in rate_limit"},
  };
  // The trace names the text of the failing case. A text that parses by mistake trips the ASSERT
  // and ends the whole test, so the cases after it do not run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<WebConfig> got = ParseWebConfig(c.text, kPath);
    ASSERT_FALSE(got.ok());
    const std::string& m = got.error().Message();
    const std::string want = cat({kPath, ": ", c.error});
    EXPECT_EQ(m.substr(0, want.size()), want) << m;
  }
}

// A rejected hash is still sensitive, so the error may name the user but must not quote the value.
TEST(WebConfigReaderTest, NeverShowsAHash) {
  // With 59 characters instead of 60 it fails the format check, which forces an error about this
  // very value.
  const std::string bad = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8Soj";  // one short
  Result<WebConfig> got = ParseWebConfig(cat({"basic_auth_users:\n  u: ", bad, "\n"}), kPath);
  ASSERT_FALSE(got.ok());
  // Looks for the first five characters after the cost, so even a message that cut the hash short
  // after them would be caught.
  EXPECT_EQ(got.error().Message().find("ZHaqi"), std::string::npos) << got.error().Message();
}

TEST(WebConfigReaderTest, AliasesAreFollowed) {
  // The anchor sits on a top-level key of its own, which the parser does not know.
  Result<WebConfig> got = ParseWebConfig(cat({"h: &h ", kReaderHash, "\nbasic_auth_users: {a: *h, b: *h}\n"}), kPath);
  // The anchor's own key is unknown: aliases work, stray keys still fail.
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("unknown key \"h\""), std::string::npos);

  // Here the anchor is set on the first user's value, so no extra key is needed. It has to come
  // before the alias, as YAML resolves aliases only to earlier anchors.
  got = ParseWebConfig(cat({"basic_auth_users: {a: &h ", kReaderHash, ", b: *h}\n"}), kPath);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->users.size(), 2U);
  // User b was written as an alias only, so finding the full hash here proves that it was
  // resolved.
  EXPECT_EQ(got->users[1].hash, kReaderHash);
}

}  // namespace
}  // namespace kestrine::webconfig
