// The real binary as systemd runs it: readiness on the notification socket
// once it listens, watchdog pings, STOPPING=1 at the stop, and a socket
// passed by socket activation (systemd-socket-activate) serving the very
// first request.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "support/notify_receiver.hpp"
#include "support/process_probe.hpp"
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

// WATCHDOG_USEC=2 and a manager that reads nothing: the pings neither
// spin nor block, and the stop is quick.
TEST(Systemd, TinyWatchdogAndADeafManager) {
  Kestrine k;
  const int port = FreePort();
  k.WriteConfig(BasicConfig(port, k.LogPath()));
  support::NotifyReceiver sd(k.Dir() + "/notify");  // never read
  ASSERT_TRUE(sd.ok());
  k.Start({}, {"NOTIFY_SOCKET=" + k.Dir() + "/notify", "WATCHDOG_USEC=2"});
  ASSERT_TRUE(k.WaitListening(port));
  const double before = support::CpuSeconds(k.Pid()).value_or(0);
  std::this_thread::sleep_for(3s);
  const double cpu = support::CpuSeconds(k.Pid()).value_or(0) - before;
  std::printf("[ FIGURE ] WATCHDOG_USEC=2, deaf manager: cpu_s_in_3s=%.3f\n", cpu);
  EXPECT_LT(cpu, 0.2);
  EXPECT_EQ(Get(port, "/healthz").status, 200);
  EXPECT_THAT(k.Log(), HasSubstr("WATCHDOG_USEC=2 is below 100ms"));
  const auto stop = std::chrono::steady_clock::now();
  k.Signal(SIGTERM);
  EXPECT_EQ(k.Wait(2s), 0);
  std::printf("[ FIGURE ] stop_ms=%.0f\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count());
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

// Three sockets passed: the first is served, the others are shut down, so
// that their clients are refused rather than left waiting.
TEST(Systemd, SocketsBeyondTheFirstAreShutDown) {
  if (::system("command -v systemd-socket-activate >/dev/null") != 0) {
    GTEST_SKIP() << "systemd-socket-activate is not installed (package systemd)";
  }
  Kestrine k;
  const int ports[] = {FreePort(), FreePort(), FreePort()};
  k.WriteConfig(BasicConfig(FreePort(), "/var/log/exporter.log"));
  std::string listen;
  for (int p : ports) listen += " -l 127.0.0.1:" + std::to_string(p);
  k.SetNamespaceSetup("exec systemd-socket-activate" + listen + " \"$3\"");
  k.Start();
  ASSERT_TRUE(support::Eventually([&] { return k.Stderr().find("Listening on") != std::string::npos; }, 10s))
      << k.Stderr();
  EXPECT_EQ(Get(ports[0], "/healthz").status, 200) << k.Stderr();
  for (int p : {ports[1], ports[2]}) {
    SCOPED_TRACE(p);
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = Get(p, "/healthz");
    EXPECT_FALSE(r.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  EXPECT_EQ(Get(ports[0], "/healthz").status, 200);
  EXPECT_EQ(Stop(k), 0);
  EXPECT_THAT(ReadFile(k.DefaultLogPath()),
              HasSubstr("systemd passed 3 sockets; only descriptor 3 is served, and 4, 5 are shut down and closed"));
}

}  // namespace
}  // namespace kestrine::e2e
