// Clients that hold connections without finishing a request, plain and over
// TLS, at a descriptor limit of 128 (a cap of 96 connections) and at the
// default cap: a newcomer is always served.

#include <signal.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "support/certificates.hpp"
#include "support/tls_client.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;

struct StallCase {
  const char* name;
  bool tls;
  std::string head;  // sent, and then nothing more
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the object.
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

constexpr int kLimit = 128;
// Four more than the cap of 96, so the stalled clients alone overrun it, yet fewer than the 128
// descriptors of the limit.
constexpr int kStalled = 100;
constexpr int kProbes = 5;

// The service at a descriptor limit of 128, over TLS when `tls`.
class DescriptorLimitTest : public ::testing::TestWithParam<StallCase> {
 protected:
  // Fatal assertions only leave this function, so a caller has to wrap it in
  // ASSERT_NO_FATAL_FAILURE or it would go on without a service.
  void Start(bool tls) {
    tls_ = tls;
    port_ = e2e::FreePort();
    std::string web;
    if (tls) {
      support::Credentials c = support::MakeCredentials("kestrine", nullptr, "IP:127.0.0.1");
      k_.WriteFile("server.key", c.keyPem);
      k_.WriteFile("server.crt", c.certPem);
      k_.WriteFile("web.yml", "tls_server_config:\n  cert_file: " + k_.Dir() + "/server.crt\n  key_file: " +
                                  k_.Dir() + "/server.key\n");
      web = "web_config_file: " + k_.Dir() + "/web.yml\n";
    }
    // Has to come before Start, as a process takes its descriptor limit from the one that launches
    // it. The limit is read back from the running service below, so a setting that did not take
    // effect fails here and not as a puzzling probe result.
    k_.SetNamespaceSetup("ulimit -n " + std::to_string(kLimit));
    k_.WriteConfig(e2e::BasicConfig(port_, k_.LogPath(), web));
    k_.Start();
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
    auto lim = OpenFileLimit(k_.Pid());
    ASSERT_TRUE(lim);
    ASSERT_EQ(lim->rlim_cur, static_cast<rlim_t>(kLimit));
  }

  // A connection that has sent `bytes`; not connected when it failed.
  support::Client Open(const std::string& bytes) {
    support::Client c(nullptr);
    if (tls_) {
      c = support::ConnectTls(port_, {.caFile = k_.Dir() + "/server.crt"}).client;
    } else {
      c = support::Client(port_);
    }
    // A failed send replaces the client with an unconnected one, so callers need to test only
    // Connected().
    if (c.Connected() && !c.Send(bytes)) c = support::Client(nullptr);
    return c;
  }

  // How many of kProbes new clients got their /healthz, each timed.
  int Probe(const std::string& what) {
    int served = 0;
    std::vector<std::uint32_t> latencyUs;
    for (int i = 0; i < kProbes; ++i) {
      // The time covers connecting, the TLS handshake if there is one, the request and the reply.
      // Failed probes are timed too, so the figures always cover kProbes attempts.
      const auto start = std::chrono::steady_clock::now();
      // Each probe's client is destroyed at the end of its round, so probes do not pile up beside
      // the stalled connections.
      support::Client c = Open(support::Request("GET", "/healthz", "Connection: close\r\n"));
      std::optional<support::HttpResponse> r = c.Connected() ? c.Read() : std::nullopt;
      latencyUs.push_back(static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
      served += r && r->status == 200;
    }
    Report(what, std::to_string(served) + " of " + std::to_string(kProbes) + " served, " +
                     LatencyFigures(latencyUs));
    return served;
  }

  e2e::Kestrine k_;
  int port_ = 0;
  bool tls_ = false;
};

TEST_P(DescriptorLimitTest, NewClientsAreServedBesideBodiesNeverSent) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().tls));
  std::vector<support::Client> stalled;
  // The results are not checked: the service may close some of these connections to make room, and
  // only the probes decide the outcome.
  for (int i = 0; i < kStalled; ++i) stalled.push_back(Open(GetParam().head));
  std::this_thread::sleep_for(300ms);  // the service reads their headers
  EXPECT_EQ(Probe(std::string("100 bodies never sent, limit 128, ") + GetParam().name), kProbes);
  stalled.clear();
  k_.Signal(SIGTERM);
  EXPECT_EQ(k_.Wait(), 0);
  EXPECT_EQ(UnexpectedStderr(k_.Stderr()), "");
}

// Both heads end with the blank line that completes the headers, so the service is left waiting
// for a body: 1000 bytes in one case, a first chunk in the other.
const std::string kLengthBody = "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
const std::string kChunkedBody = "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(Bodies, DescriptorLimitTest,
                         ::testing::Values(StallCase{"plain_length", false, kLengthBody},
                                           StallCase{"plain_chunked", false, kChunkedBody},
                                           StallCase{"tls_length", true, kLengthBody},
                                           StallCase{"tls_chunked", true, kChunkedBody}),
                         [](const auto& info) { return std::string(info.param.name); });

// More kept-alive idle connections than the default cap of 1,024: the
// longest idle make room, and a newcomer is served at once.
TEST(CapTest, ElevenHundredIdleConnections) {
  RaiseOwnOpenFileLimit();
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // Each of the 1,100 clients takes a descriptor in this process as well; 1400 leaves 300 for
  // everything else.
  if (own.rlim_cur < 1400) GTEST_SKIP() << "open-file limit too low: " << own.rlim_cur;
  e2e::Kestrine k;
  const int port = e2e::FreePort();
  k.WriteConfig(e2e::BasicConfig(port, k.LogPath()));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  std::vector<support::Client> idle;
  int answered = 0;
  for (int i = 0; i < 1100; ++i) {
    idle.emplace_back(port);
    // Reading the reply before opening the next client leaves the connection idle rather than
    // mid-request. All 1,100 must be answered although the cap is 1,024, so at least 76 earlier
    // connections have to give way during this loop.
    answered += idle.back().Send(support::Request("GET", "/healthz")) && idle.back().Read().has_value();
  }
  EXPECT_EQ(answered, 1100);
  std::vector<std::uint32_t> latencyUs;
  int served = 0;
  // The idle clients are still held here, so these requests arrive at a service already filled to
  // its cap.
  for (int i = 0; i < kProbes; ++i) served += TimedGet(port, "/healthz", latencyUs).status == 200;
  Report("1,100 idle connections, default cap", std::to_string(served) + " of 5 served, " + LatencyFigures(latencyUs) +
                                                    ", descriptors=" + std::to_string(OpenFds(k.Pid()).value_or(0)));
  EXPECT_EQ(served, kProbes);
  idle.clear();
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(), 0);
}

}  // namespace
}  // namespace kestrine::reliability
