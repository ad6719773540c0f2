/*
 * Runs LoadWebConfig on a web.yml in a temporary folder, first through a table of files that must
 * be refused with an exact message, then through two that load. The key pairs are made once for
 * the suite and written into each test's own folder, where config() puts web.yml beside them and
 * returns its path. The good files show what the caller receives: response headers, a TLS provider
 * and a credential check, the last two null when their section is absent.
 */
#include "webconfig/load_web_config.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tls_fixture.hpp"

namespace kestrine::webconfig {
namespace {

using testing::Credentials;
using testing::MakeCredentials;
using testing::TempDir;

constexpr const char* kHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";

class LoadWebConfigTest : public ::testing::Test {
 protected:
  // Runs once before the first test; the tests only read these credentials, so sharing them keeps
  // the tests independent.
  static void SetUpTestSuite() {
    server_ = new Credentials(MakeCredentials("server"));
    other_ = new Credentials(MakeCredentials("other"));
    ca_ = new Credentials(MakeCredentials("ca", nullptr, "", true));
  }
  // Each test gets the files afresh. other.key is a valid key whose certificate is not written,
  // for the mismatch row, and empty.pem exists but holds nothing, which must fail differently from
  // a missing file.
  void SetUp() override {
    dir_.Write("server.crt", server_->certPem);
    dir_.Write("server.key", server_->keyPem);
    dir_.Write("other.key", other_->keyPem);
    dir_.Write("ca.pem", ca_->certPem);
    dir_.Write("empty.pem", "");
  }
  std::string config(const std::string& text) const { return dir_.Write("web.yml", text); }

  static inline Credentials* server_ = nullptr;
  static inline Credentials* other_ = nullptr;
  static inline Credentials* ca_ = nullptr;
  TempDir dir_;
};

TEST_F(LoadWebConfigTest, EveryStartUpError) {
  // The YAML mostly names files without a folder, while the expected messages carry the full path:
  // "cert_file: missing.crt" must be reported as d + "/missing.crt", so relative names are taken
  // from the folder of web.yml.
  const std::string d = dir_.path();
  struct Case {
    const char* name;
    std::string text;  // empty: no web.yml at all
    std::string error;
  };
  const Case cases[] = {
      {"missing file", "", "web_config_file: open " + d + "/web.yml: no such file or directory"},
      {"bad YAML", "tls_server_config: {\n", d + "/web.yml: yaml: line 2: did not find expected node content"},
      {"unknown key", "basic_auth_user: {}\n", d + "/web.yml: line 1: unknown key \"basic_auth_user\" in the file"},
      {"missing certificate",
       "tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
       d + "/web.yml: tls_server_config: cert_file " + d + "/missing.crt: open " + d +
           "/missing.crt: no such file or directory"},
      {"unreadable key (a folder)",
       "tls_server_config:\n  cert_file: server.crt\n  key_file: " + d + "\n",
       d + "/web.yml: tls_server_config: key_file " + d + ": read " + d + ": is a directory"},
      {"empty certificate file",
       "tls_server_config:\n  cert_file: empty.pem\n  key_file: server.key\n",
       d + "/web.yml: tls_server_config: cert_file " + d + "/empty.pem holds no PEM certificate"},
      {"key of another certificate",
       "tls_server_config:\n  cert_file: server.crt\n  key_file: other.key\n",
       d + "/web.yml: tls_server_config: key_file " + d + "/other.key does not match cert_file " + d +
           "/server.crt"},
      {"missing client CA file",
       "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
       "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: nope.pem\n",
       d + "/web.yml: tls_server_config: client_ca_file " + d + "/nope.pem: open " + d +
           "/nope.pem: no such file or directory"},
      {"client CA needed", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
       "  client_auth_type: RequireAndVerifyClientCert\n",
       d + "/web.yml: tls_server_config: client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {"malformed hash", "basic_auth_users:\n  prometheus: plain\n",
       d + "/web.yml: line 2: the password hash of user \"prometheus\" is not a bcrypt hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the file of an earlier row would still be there for a row that needs none.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(dir_ / "web.yml");
    const std::string path = c.text.empty() ? dir_ / "web.yml" : config(c.text);
    Result<WebSecurity> got = LoadWebConfig(path);
    // error() below is meant for a failed result, so a row that loads ends the whole test here.
    ASSERT_FALSE(got.ok());
    // Only the start is compared, over the length of the expected text; anything the loader adds
    // after it is accepted.
    EXPECT_EQ(got.error().Message().substr(0, c.error.size()), c.error) << got.error().Message();
  }
}

TEST_F(LoadWebConfigTest, WhatTheServerGets) {
  Result<WebSecurity> plain = LoadWebConfig(config("http_server_config:\n  headers:\n    X-Frame-Options: deny\n"));
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  // A missing section yields a null pointer, not an empty object, so users of WebSecurity have to
  // test tls and auth before they use them.
  EXPECT_EQ(plain->tls, nullptr);
  EXPECT_EQ(plain->auth, nullptr);
  EXPECT_EQ(plain->headers(), (std::vector<Header>{{"X-Frame-Options", "deny"}}));

  std::string text =
      "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n"
      "basic_auth_users:\n  prometheus: ";
  text.append(kHash).append("\n");
  Result<WebSecurity> full = LoadWebConfig(config(text));
  ASSERT_TRUE(full.ok()) << full.error().Message();
  ASSERT_NE(full->tls, nullptr);
  EXPECT_NE(full->tls->Current(), nullptr);
  ASSERT_NE(full->auth, nullptr);
  // Loading proves no credential: the right one still needs bcrypt the first time.
  EXPECT_EQ(full->auth->Quick("Basic cHJvbWV0aGV1czpzM2NyZXQ="), BasicAuth::Decision::Verify);
  EXPECT_TRUE(full->auth->Check("Basic cHJvbWV0aGV1czpzM2NyZXQ="));  // prometheus:s3cret
}

}  // namespace
}  // namespace kestrine::webconfig
