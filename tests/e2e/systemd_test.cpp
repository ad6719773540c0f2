// The real binary as systemd runs it: readiness on the notification socket
// once it listens, watchdog pings, STOPPING=1 at the stop, and a socket
// passed by socket activation (systemd-socket-activate) serving the very
// first request.

#include <signal.h>
#include <unistd.h>


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/notify_receiver.hpp"
#include "support/wait.hpp"

namespace kestrine::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Systemd, NotifyProtocol) {
  Kestrine k;
  const int port = FreePort();
  k.WriteConfig(BasicConfig(port, "/var/log/exporter.log"));
  support::NotifyReceiver sd(k.Dir() + "/notify");
  ASSERT_TRUE(sd.ok());
  k.Start({}, {"NOTIFY_SOCKET=" + k.Dir() + "/notify", "WATCHDOG_USEC=200000"});
  EXPECT_EQ(sd.Next(10s), "READY=1");
  // Ready means listening: a connection made now is answered.
  EXPECT_EQ(Get(port, "/healthz").status, 200);
  EXPECT_EQ(sd.Next(2s), "WATCHDOG=1");

  // A stopped process pings no more; continued, it pings again.
  k.Signal(SIGSTOP);
  while (!sd.Next(200ms).empty()) {
  }
  EXPECT_EQ(sd.Next(600ms), "");
  k.Signal(SIGCONT);
  EXPECT_EQ(sd.Next(2s), "WATCHDOG=1");

  k.Signal(SIGTERM);
  EXPECT_EQ(sd.Drain(1s), "STOPPING=1");
  EXPECT_EQ(k.Wait(), 0);
}

TEST(Systemd, SocketActivationServesTheFirstRequest) {
  if (::system("command -v systemd-socket-activate >/dev/null") != 0) {
    GTEST_SKIP() << "systemd-socket-activate is not installed (package systemd)";
  }
  Kestrine k;
  const int configured = FreePort();
  const int passed = FreePort();
  k.WriteConfig(BasicConfig(configured, "/var/log/exporter.log"));
  // The tool listens, and execs kestrine with the socket as descriptor 3
  // once the first client connects.
  k.SetNamespaceSetup("exec systemd-socket-activate -l 127.0.0.1:" + std::to_string(passed) + " \"$3\"");
  k.Start();
  ASSERT_TRUE(support::Eventually([&] { return k.Stderr().find("Listening on") != std::string::npos; }, 10s))
      << k.Stderr();
  HttpResponse r = Get(passed, "/healthz");
  EXPECT_EQ(r.status, 200) << k.Stderr();
  EXPECT_EQ(Get(passed, "/metrics").status, 200);
  EXPECT_EQ(Stop(k), 0);
  EXPECT_THAT(ReadFile(k.DefaultLogPath()), HasSubstr("Exit exporter server completed"));
}

}  // namespace
}  // namespace kestrine::e2e
