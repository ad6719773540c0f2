// TLS, client certificates, basic auth and the extra reply headers of the
// web-configuration file, through the real binary, with the openssl and
// curl command-line tools as clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// bcrypt (cost 4) of "s3cret".
constexpr const char* kHash = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC";

struct Shell {
  int status;
  std::string out;
};

// Runs `command` with sh in `dir`; its standard output and error together.
Shell Sh(const std::string& dir, const std::string& command) {
  const std::string full = "cd '" + dir + "' && { " + command + " ; } 2>&1";
  std::FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

bool HaveTools() { return std::system("command -v openssl >/dev/null && command -v curl >/dev/null") == 0; }

// A P-256 key and a certificate for 127.0.0.1 named `cn`: self-signed, or
// signed by ca.crt/ca.key when `byCa`.
void MakePair(const std::string& dir, const std::string& name, const std::string& cn, bool byCa = false) {
  const std::string key = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key";
  Shell s;
  if (byCa) {
    s = Sh(dir, key + " && openssl req -new -key " + name + ".key -subj /CN=" + cn + " -out " + name +
                    ".csr && openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out " +
                    name + ".crt");
  } else {
    s = Sh(dir, key + " && openssl req -x509 -new -key " + name + ".key -subj /CN=" + cn +
                    " -addext subjectAltName=IP:127.0.0.1 -days 2 -out " + name + ".crt");
  }
  ASSERT_EQ(s.status, 0) << s.out;
}

// The status curl saw, or 0 when the exchange failed; the reply's header in `head`.
int Curl(const std::string& dir, int port, const std::string& args, std::string* head = nullptr) {
  Shell s = Sh(dir, "curl -sS --max-time 5 --cacert server.crt -D head.txt -o body.txt -w '%{http_code}' " + args +
                        " https://127.0.0.1:" + std::to_string(port) + "/metrics");
  if (head != nullptr) *head = ReadFile(dir + "/head.txt");
  if (s.status != 0) return 0;
  return std::atoi(s.out.c_str());
}

// A connection that sends `bytes` and then nothing more; -1 on failure.
int Stall(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::string WebConfigLine(const std::string& dir) { return "web_config_file: " + dir + "/web.yml\n"; }

class WebConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "openssl or curl is not installed";
    port_ = FreePort();
  }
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
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls() + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n    X-Content-Type-Options: NoSniff\n" +
        "basic_auth_users:\n  prometheus: " + kHash + "\n");
  EXPECT_THAT(k_.Stdout(), HasSubstr("Listening and serving kestrine on [https://127.0.0.1:" + std::to_string(port_)));

  struct Case {
    const char* name;
    std::string args;
    int status;
  } cases[] = {
      {"no credential", "", 401},
      {"wrong password", "-u prometheus:wrong", 401},
      {"unknown user", "-u nobody:s3cret", 401},
      {"right", "-u prometheus:s3cret", 200},
      {"right again, from the cache", "-u prometheus:s3cret", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head;
    EXPECT_EQ(Curl(k_.Dir(), port_, c.args, &head), c.status);
    EXPECT_THAT(head, HasSubstr("X-Frame-Options: deny\r\n"));
    // Replaces the handler's own value rather than adding a second.
    EXPECT_THAT(head, HasSubstr("X-Content-Type-Options: NoSniff\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("nosniff")));
    if (c.status == 401) {
      EXPECT_THAT(head, HasSubstr("Www-Authenticate: Basic\r\n"));
      EXPECT_EQ(ReadFile(k_.Dir() + "/body.txt"), "Unauthorized\n");
    } else {
      EXPECT_THAT(ReadFile(k_.Dir() + "/body.txt"), HasSubstr("# TYPE"));
    }
  }
  // The other routes ask for the credential too, and carry the headers.
  Shell s = Sh(k_.Dir(), "curl -sS --cacert server.crt -D - -o /dev/null https://127.0.0.1:" + std::to_string(port_) +
                             "/healthz; curl -sS --cacert server.crt -D - -o /dev/null -u prometheus:s3cret "
                             "https://127.0.0.1:" + std::to_string(port_) + "/nowhere");
  EXPECT_THAT(s.out, HasSubstr("HTTP/1.1 401"));
  EXPECT_THAT(s.out, HasSubstr("HTTP/1.1 404"));
  EXPECT_EQ(Count(s.out, "X-Frame-Options: deny"), 2u) << s.out;
  EXPECT_THAT(k_.Log(), Not(HasSubstr("s3cret")));
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, RateLimitOnEveryRoute) {
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls() + "rate_limit:\n  interval: 1h\n  burst: 2\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 200);
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 200);
  std::string head;
  EXPECT_EQ(Curl(k_.Dir(), port_, "", &head), 429);
  EXPECT_THAT(head, HasSubstr("X-Frame-Options: deny\r\n"));
  EXPECT_EQ(ReadFile(k_.Dir() + "/body.txt"), "Too Many Requests\n");
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, PlainHttpAndOldTlsAreRefused) {
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls());
  // A plain request gets no reply and the connection ends, at once.
  const auto begun = std::chrono::steady_clock::now();
  std::string got = RawExchange(port_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(got, Not(HasSubstr("# TYPE")));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  EXPECT_EQ(Sh(k_.Dir(), "curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(port_) + "/metrics").status == 0,
            false);

  const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " </dev/null";
  // The client's own floor is lowered so that only the server can refuse.
  Shell old = Sh(k_.Dir(), connect + " -tls1_1 -cipher DEFAULT@SECLEVEL=0");
  EXPECT_NE(old.status, 0) << old.out;
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    Shell ok = Sh(k_.Dir(), connect + " " + version);
    EXPECT_EQ(ok.status, 0) << version << ": " << ok.out;
  }
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 200);
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, StalledHandshakesHoldNobody) {
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls());
  // Silent, and stopped in the middle of a ClientHello's record.
  std::vector<int> stalled = {Stall(port_, ""), Stall(port_, std::string("\x16\x03\x01\x02\x00\x01", 6))};
  for (int fd : stalled) ASSERT_GE(fd, 0);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  // The stop waits out its one-second deadline at most.
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(Stop(k_), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
  for (int fd : stalled) ::close(fd);
}

// Over TLS as over plain HTTP: pipelined requests answered in order, a bad
// request refused with a status, a half-sent request holding nobody else.
TEST_F(WebConfig, HostileClientsOverTls) {
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls());
  const std::string tls =
      "timeout 5 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port_) + " 2>/dev/null";
  Shell piped = Sh(k_.Dir(),
                   "printf 'GET /healthz HTTP/1.1\\r\\nHost: x\\r\\n\\r\\nGET /nowhere HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n"
                   "GET / HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' | " + tls);
  EXPECT_TRUE(InOrder(piped.out, {"HTTP/1.1 200", "is running normally", "HTTP/1.1 404", "HTTP/1.1 200", "<html"}))
      << piped.out;
  Shell bad = Sh(k_.Dir(), "printf 'GARBAGE\\r\\n\\r\\n' | " + tls);
  EXPECT_THAT(bad.out, HasSubstr("HTTP/1.1 400")) << bad.out;

  Shell stalled = Sh(k_.Dir(), "(printf 'GET /metrics HTTP/1.1\\r\\nHost: x\\r\\n'; sleep 3) | " + tls +
                                   " >/dev/null & sleep 0.5; curl -sS --max-time 2 --cacert server.crt -o /dev/null "
                                   "-w '%{http_code}' https://127.0.0.1:" + std::to_string(port_) + "/metrics; wait");
  EXPECT_EQ(stalled.out, "200");
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, MinimumVersionTls13) {
  MakePair(k_.Dir(), "server", "kestrine");
  Start(Tls("  min_version: TLS13\n"));
  const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " </dev/null";
  EXPECT_NE(Sh(k_.Dir(), connect + " -tls1_2").status, 0);
  EXPECT_EQ(Sh(k_.Dir(), connect + " -tls1_3").status, 0);
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, RenewedCertificateWithoutRestart) {
  MakePair(k_.Dir(), "server", "first");
  Start(Tls());
  const std::string subject = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                              " </dev/null 2>/dev/null | openssl x509 -noout -subject";
  EXPECT_THAT(Sh(k_.Dir(), subject).out, HasSubstr("CN = first"));
  MakePair(k_.Dir(), "renewed", "second");
  ASSERT_EQ(Sh(k_.Dir(), "mv renewed.key server.key && mv renewed.crt server.crt").status, 0);
  std::string seen;
  for (int i = 0; i < 50 && !Contains(seen, "CN = second"); ++i) {
    seen = Sh(k_.Dir(), subject).out;
    if (!Contains(seen, "CN = second")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(seen, HasSubstr("CN = second"));
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 200);
  EXPECT_EQ(k_.Pid() > 0 && k_.Running(), true);
  EXPECT_EQ(Stop(k_), 0);
}

TEST_F(WebConfig, RequireAndVerifyClientCert) {
  MakePair(k_.Dir(), "server", "kestrine");
  MakePair(k_.Dir(), "ca", "test-ca");
  MakePair(k_.Dir(), "client", "scraper", /*byCa=*/true);
  MakePair(k_.Dir(), "foreign", "stranger");
  Start(Tls("  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + k_.Dir() + "/ca.crt\n"));
  EXPECT_EQ(Curl(k_.Dir(), port_, "--cert client.crt --key client.key"), 200);
  EXPECT_EQ(Curl(k_.Dir(), port_, ""), 0);
  EXPECT_EQ(Curl(k_.Dir(), port_, "--cert foreign.crt --key foreign.key"), 0);
  EXPECT_EQ(Curl(k_.Dir(), port_, "--cert client.crt --key client.key"), 200);
  EXPECT_EQ(Stop(k_), 0);
}

// Nothing listens, the exit status is 1 and the message names the file.
TEST(WebConfigStartUp, BadFileStopsStartUp) {
  if (!HaveTools()) GTEST_SKIP() << "openssl is not installed";
  Kestrine k;
  MakePair(k.Dir(), "server", "kestrine");
  MakePair(k.Dir(), "other", "other");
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
