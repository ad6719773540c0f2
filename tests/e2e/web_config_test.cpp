// TLS, client certificates, basic auth and the extra reply headers of the
// web-configuration file, through the real binary, with certificates made
// and a TLS client run in the test process.

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/certificates.hpp"
#include "support/tls_client.hpp"
#include "support/wait.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// bcrypt (cost 4) of "s3cret".
constexpr const char* kHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";
// Basic credentials, base64 of "user:password".
constexpr const char* kRight = "cHJvbWV0aGV1czpzM2NyZXQ=";       // prometheus:s3cret
constexpr const char* kWrongPassword = "cHJvbWV0aGV1czp3cm9uZw==";  // prometheus:wrong
constexpr const char* kUnknownUser = "bm9ib2R5OnMzY3JldA==";        // nobody:s3cret

// A P-256 key and a certificate for 127.0.0.1 named `cn`, written as
// <name>.key and <name>.crt: self-signed, or signed by `issuer`.
support::Credentials MakePair(Kestrine& k, const std::string& name, const std::string& cn,
                              const support::Credentials* issuer = nullptr, bool ca = false) {
  support::Credentials c = support::MakeCredentials(cn, issuer, "IP:127.0.0.1", ca);
  k.WriteFile(name + ".key", c.keyPem);
  k.WriteFile(name + ".crt", c.certPem);
  return c;
}

// One request over TLS, checking the server against server.crt as a
// scraper would, with "Connection: close"; `ok` is false when no reply came
// (a refused handshake among them).
support::HttpResponse TlsGet(const Kestrine& k, int port, const std::string& target = "/metrics",
                            const std::string& credential = "", const std::string& identity = "") {
  support::TlsOptions options{.caFile = k.Dir() + "/server.crt"};
  if (!identity.empty()) {
    options.certFile = k.Dir() + "/" + identity + ".crt";
    options.keyFile = k.Dir() + "/" + identity + ".key";
  }
  support::TlsConnection c = support::ConnectTls(port, options);
  std::string extra = "Connection: close\r\n";
  if (!credential.empty()) extra += "Authorization: Basic " + credential + "\r\n";
  std::optional<support::HttpResponse> r;
  if (c.client.Send(support::Request("GET", target, extra))) r = c.client.Read();
  return r.value_or(support::HttpResponse{});
}

// The header fields as they were written, "Name: value\r\n" each.
std::string Head(const support::HttpResponse& r) {
  std::string out;
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  return out;
}

// Whether a handshake at `version` (TLS1_2_VERSION...) succeeds.
bool Handshakes(int port, int version, bool anything = false) {
  return support::ConnectTls(port, {.minVersion = version, .maxVersion = version, .anything = anything})
      .client.Connected();
}

std::string WebConfigLine(const std::string& dir) { return "web_config_file: " + dir + "/web.yml\n"; }

class WebConfig : public ::testing::Test {
 protected:
  void SetUp() override { port_ = FreePort(); }
  // Starts with `web` as the web-configuration file; false when it does not listen.
  void Start(const std::string& web) {
    k_.WriteFile("web.yml", web);
    k_.WriteConfig(BasicConfig(port_, k_.LogPath(), WebConfigLine(k_.Dir())));
    k_.Start();
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr() << k_.Log();
  }
  std::string Tls(const std::string& more = "") const {
    return "tls_server_config:\n  cert_file: " + k_.Dir() + "/server.crt\n  key_file: " + k_.Dir() + "/server.key\n" +
           more;
  }

  Kestrine k_;
  int port_ = 0;
};

TEST_F(WebConfig, BasicAuthAndHeadersOnEveryReply) {
  MakePair(k_, "server", "kestrine");
  Start(Tls() + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n    X-Content-Type-Options: NoSniff\n" +
        "basic_auth_users:\n  prometheus: " + kHash + "\n");
  EXPECT_THAT(k_.Stdout(), HasSubstr("Listening and serving kestrine on [https://127.0.0.1:" + std::to_string(port_)));

  struct Case {
    const char* name;
    std::string credential;
    int status;
  } cases[] = {
      {"no credential", "", 401},
      {"wrong password", kWrongPassword, 401},
      {"unknown user", kUnknownUser, 401},
      {"right", kRight, 200},
      {"right again, from the cache", kRight, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::HttpResponse r = TlsGet(k_, port_, "/metrics", c.credential);
    EXPECT_EQ(r.status, c.status);
    const std::string head = Head(r);
    EXPECT_THAT(head, HasSubstr("X-Frame-Options: deny\r\n"));
    // Replaces the handler's own value rather than adding a second.
    EXPECT_THAT(head, HasSubstr("X-Content-Type-Options: NoSniff\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("nosniff")));
    if (c.status == 401) {
      EXPECT_THAT(head, HasSubstr("Www-Authenticate: Basic\r\n"));
      EXPECT_EQ(r.body, "Unauthorized\n");
    } else {
      EXPECT_THAT(r.body, HasSubstr("# TYPE"));
    }
  }
  // The other routes ask for the credential too, and carry the headers.
  support::HttpResponse health = TlsGet(k_, port_, "/healthz");
  support::HttpResponse nowhere = TlsGet(k_, port_, "/nowhere", kRight);
  EXPECT_EQ(health.status, 401);
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(Count(Head(health) + Head(nowhere), "X-Frame-Options: deny"), 2u);
  EXPECT_THAT(k_.Log(), Not(HasSubstr("s3cret")));
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, RateLimitOnEveryRoute) {
  MakePair(k_, "server", "kestrine");
  Start(Tls() + "rate_limit:\n  interval: 1h\n  burst: 2\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  support::HttpResponse limited = TlsGet(k_, port_);
  EXPECT_EQ(limited.status, 429);
  EXPECT_THAT(Head(limited), HasSubstr("X-Frame-Options: deny\r\n"));
  EXPECT_EQ(limited.body, "Too Many Requests\n");
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, PlainHttpAndOldTlsAreRefused) {
  MakePair(k_, "server", "kestrine");
  Start(Tls());
  // A plain request is told that it came to a TLS port, and the connection
  // ends, at once.
  const auto begun = std::chrono::steady_clock::now();
  std::string got = RawExchange(port_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(got, HasSubstr("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(got, HasSubstr("\r\n\r\nClient sent an HTTP request to an HTTPS server.\n"));
  EXPECT_THAT(got, Not(HasSubstr("# TYPE")));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  EXPECT_EQ(Get(port_, "/metrics").status, 400);

  // The client's own floor is lowered so that only the server can refuse.
  EXPECT_FALSE(Handshakes(port_, TLS1_1_VERSION, /*anything=*/true));
  EXPECT_TRUE(Handshakes(port_, TLS1_2_VERSION));
  EXPECT_TRUE(Handshakes(port_, TLS1_3_VERSION));
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, StalledHandshakesHoldNobody) {
  MakePair(k_, "server", "kestrine");
  Start(Tls());
  // Silent, and stopped in the middle of a ClientHello's record.
  std::vector<int> stalled = support::OpenStalled(port_, 1, "");
  std::vector<int> partial = support::OpenStalled(port_, 1, std::string("\x16\x03\x01\x02\x00\x01", 6));
  stalled.insert(stalled.end(), partial.begin(), partial.end());
  ASSERT_EQ(stalled.size(), 2u);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  // The stop waits out its one-second deadline at most.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(k_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
  support::CloseAll(stalled);
}

// Over TLS as over plain HTTP: pipelined requests answered in order, a bad
// request refused with a status, a half-sent request holding nobody else.
TEST_F(WebConfig, HostileClientsOverTls) {
  MakePair(k_, "server", "kestrine");
  Start(Tls());
  support::TlsConnection piped = support::ConnectTls(port_);
  ASSERT_TRUE(piped.client.Send(support::Request("GET", "/healthz") + support::Request("GET", "/nowhere") +
                                support::Request("GET", "/", "Connection: close\r\n")))
      << piped.error;
  std::optional<support::HttpResponse> health = piped.client.Read();
  std::optional<support::HttpResponse> nowhere = piped.client.Read();
  std::optional<support::HttpResponse> landing = piped.client.Read();
  ASSERT_TRUE(health && nowhere && landing);
  EXPECT_EQ(health->status, 200);
  EXPECT_THAT(health->body, HasSubstr("is running normally"));
  EXPECT_EQ(nowhere->status, 404);
  EXPECT_EQ(landing->status, 200);
  EXPECT_THAT(landing->body, HasSubstr("<html"));

  support::TlsConnection bad = support::ConnectTls(port_);
  ASSERT_TRUE(bad.client.Send("GARBAGE\r\n\r\n")) << bad.error;
  std::optional<support::HttpResponse> refused = bad.client.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  support::TlsConnection half = support::ConnectTls(port_);
  ASSERT_TRUE(half.client.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n")) << half.error;
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  half.client = support::Client(nullptr);
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, MinimumVersionTls13) {
  MakePair(k_, "server", "kestrine");
  Start(Tls("  min_version: TLS13\n"));
  EXPECT_FALSE(Handshakes(port_, TLS1_2_VERSION));
  EXPECT_TRUE(Handshakes(port_, TLS1_3_VERSION));
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, RenewedCertificateWithoutRestart) {
  MakePair(k_, "server", "first");
  Start(Tls());
  auto served = [&] { return support::ConnectTls(port_).serverCn; };
  EXPECT_EQ(served(), "first");
  MakePair(k_, "renewed", "second");
  std::filesystem::rename(k_.Dir() + "/renewed.key", k_.Dir() + "/server.key");
  std::filesystem::rename(k_.Dir() + "/renewed.crt", k_.Dir() + "/server.crt");
  // Handshakes wake a check of the files off the event loop; those after it take the renewal.
  EXPECT_TRUE(support::Eventually([&] { return served() == "second"; }, std::chrono::seconds(5),
                                  std::chrono::milliseconds(100)));
  EXPECT_EQ(TlsGet(k_, port_).status, 200);
  EXPECT_EQ(k_.Pid() > 0 && k_.Running(), true);
  EXPECT_EQ(Stop(k_), 0);
}

// A reload reaches connections already open: a removed user's kept-alive
// connection is refused at its next request.
TEST_F(WebConfig, AReloadRemovingAUserReachesItsOpenConnection) {
  const std::string grafana = std::string("  grafana: ") + kHash + "\n";
  Start(std::string("basic_auth_users:\n  prometheus: ") + kHash + "\n" + grafana);
  support::Client kept(port_);
  auto get = [&] {
    EXPECT_TRUE(kept.Send(support::Request("GET", "/metrics", std::string("Authorization: Basic ") + kRight + "\r\n")));
    return kept.Read();
  };
  auto before = get();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 200);

  k_.WriteFile("web.yml", "basic_auth_users:\n" + grafana);
  k_.Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k_.Log(), "Reloaded the configuration"); }, std::chrono::seconds(5)))
      << k_.Log();
  auto after = get();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
  EXPECT_EQ(Stop(k_), 0);
}

// A certificate file that would block whoever opens it (a FIFO) holds
// neither the event loop nor the stop: the reload is refused, TLS clients
// are served with the certificate they had, and SIGTERM ends the service.
TEST_F(WebConfig, ACertificateReplacedByAFifoHoldsNothing) {
  MakePair(k_, "server", "kestrine");
  Start(Tls());
  std::filesystem::remove(k_.Dir() + "/server.crt");
  ASSERT_EQ(::mkfifo((k_.Dir() + "/server.crt").c_str(), 0600), 0);
  k_.Signal(SIGHUP);
  ASSERT_TRUE(support::Eventually([&] { return Contains(k_.Log(), "not a regular file"); }, std::chrono::seconds(5)))
      << k_.Log();
  // The handshakes now wake the check of the files too.
  const auto until = std::chrono::steady_clock::now() + 2 * std::chrono::seconds(1);
  int served = 0;
  while (std::chrono::steady_clock::now() < until) {
    const support::TlsConnection c = support::ConnectTls(port_);
    ASSERT_EQ(c.serverCn, "kestrine") << c.error;
    ++served;
  }
  // Not TlsGet: the client would read its trust from the FIFO.
  support::TlsConnection c = support::ConnectTls(port_);
  ASSERT_TRUE(c.client.Send(support::Request("GET", "/healthz", "Connection: close\r\n")));
  auto health = c.client.Read();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const auto stop = std::chrono::steady_clock::now();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(std::chrono::seconds(2)), 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
  std::printf("[ figures  ] certificate replaced by a FIFO: %d TLS handshakes in 2 s, stopped in %.0f ms\n", served, ms);
}

TEST_F(WebConfig, RequireAndVerifyClientCert) {
  MakePair(k_, "server", "kestrine");
  const support::Credentials ca = MakePair(k_, "ca", "test-ca", nullptr, /*ca=*/true);
  MakePair(k_, "client", "scraper", &ca);
  MakePair(k_, "foreign", "stranger");
  Start(Tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + k_.Dir() + "/ca.crt\n"));
  EXPECT_EQ(TlsGet(k_, port_, "/metrics", "", "client").status, 200);
  EXPECT_EQ(TlsGet(k_, port_).status, 0);
  EXPECT_EQ(TlsGet(k_, port_, "/metrics", "", "foreign").status, 0);
  EXPECT_EQ(TlsGet(k_, port_, "/metrics", "", "client").status, 200);
  EXPECT_EQ(Stop(k_), 0);
}

// Nothing listens, the exit status is 1 and the message names the file.
TEST(WebConfigStartUp, BadFileStopsStartUp) {
  Kestrine k;
  MakePair(k, "server", "kestrine");
  MakePair(k, "other", "other");
  const std::string d = k.Dir();
  const std::string pair = "  cert_file: " + d + "/server.crt\n  key_file: " + d + "/server.key\n";
  struct Case {
    const char* name;
    std::string web;  // empty: no file at all
    const char* cause;
  } cases[] = {
      {"missing file", "", "no such file or directory"},
      {"unknown key", "tls_server_config:\n" + pair + "  colour: blue\n", "colour"},
      {"bad YAML", "tls_server_config: [\n", ""},
      {"missing key file", "tls_server_config:\n  cert_file: " + d + "/server.crt\n  key_file: " + d + "/gone.key\n",
       "gone.key"},
      {"key of another pair", "tls_server_config:\n  cert_file: " + d + "/server.crt\n  key_file: " + d + "/other.key\n",
       "other.key"},
      {"unknown client_auth_type", "tls_server_config:\n" + pair + "  client_auth_type: Sometimes\n", "Sometimes"},
      {"CA missing where needed", "tls_server_config:\n" + pair + "  client_auth_type: RequireAndVerifyClientCert\n",
       "client_ca_file"},
      {"unknown TLS version", "tls_server_config:\n" + pair + "  min_version: TLS99\n", "TLS99"},
      {"malformed hash", "basic_auth_users:\n  prometheus: plain\n", "prometheus"},
  };
  const int port = FreePort();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((d + "/web.yml").c_str());
    std::remove(k.LogPath().c_str());
    if (!c.web.empty()) k.WriteFile("web.yml", c.web);
    k.WriteConfig(BasicConfig(port, k.LogPath(), WebConfigLine(d)));
    EXPECT_EQ(k.Run(), 1);
    EXPECT_THAT(k.Stdout(), Not(HasSubstr("Listening and serving")));
    EXPECT_THAT(k.Log(), HasSubstr("SetUp error: "));
    EXPECT_THAT(k.Log(), HasSubstr("web.yml"));
    EXPECT_THAT(k.Stderr(), HasSubstr(c.cause));
  }
  // A value that does not decode as a path is no reason to serve unprotected.
  std::remove(k.LogPath().c_str());
  k.WriteConfig(BasicConfig(port, k.LogPath(), "web_config_file:\n  cert: x\n"));
  EXPECT_EQ(k.Run(), 1);
  EXPECT_THAT(k.Stdout(), Not(HasSubstr("Listening and serving")));
  EXPECT_THAT(k.Log(), HasSubstr("SetUp error: "));
}

}  // namespace
}  // namespace kestrine::e2e
