// The service under systemd: readiness once the listener is bound, the
// watchdog pinged only while the event loop turns, a passed socket served,
// and nothing at all outside systemd.

#include "lifecycle/service_manager.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/handler.hpp"
#include "http/router.hpp"
#include "support/http_client.hpp"
#include "support/notify_receiver.hpp"
#include "support/socket.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace kestrine::lifecycle {
namespace {

using namespace std::chrono_literals;

systemd::Getenv From(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

std::shared_ptr<http::Router> HealthRouter() {
  auto router = std::make_shared<http::Router>();
  router->Handle("/healthz", std::make_shared<http::HandlerFunction>([](http::ResponseWriter& w, const http::HttpRequest&) {
    w.WriteHeader(200);
    w.Write("ok");
  }));
  return router;
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ServiceManager, ReadyThenWatchdogWhileTheLoopTurnsThenStopping) {
  support::TempDir dir("kestrine-sd");
  support::NotifyReceiver sd(dir / "notify");
  ASSERT_TRUE(sd.ok());
  http::HttpServer server("127.0.0.1:0", HealthRouter());
  // 100 ms: a ping every 50 ms.
  ServiceManager manager(From({{"NOTIFY_SOCKET", sd.path()}, {"WATCHDOG_USEC", "100000"}}), ::getpid());
  manager.Attach(server);
  EXPECT_EQ(sd.Next(300ms), "") << "ready before the listener is bound";
  std::thread loop([&] { server.ListenAndServe(); });
  EXPECT_EQ(sd.Next(2s), "READY=1");
  EXPECT_NE(server.Port(), 0);
  EXPECT_EQ(sd.Next(1s), "WATCHDOG=1");
  EXPECT_EQ(sd.Next(1s), "WATCHDOG=1");

  // A loop stuck in a handler is not pinged, however long it stays stuck.
  std::promise<void> release;
  std::promise<void> stuck;
  server.Post([&] {
    stuck.set_value();
    release.get_future().wait();
  });
  stuck.get_future().wait();
  while (!sd.Next(150ms).empty()) {
  }
  EXPECT_EQ(sd.Next(600ms), "") << "pinged while the loop was stuck";
  release.set_value();
  EXPECT_EQ(sd.Next(1s), "WATCHDOG=1");

  manager.Stopping();
  EXPECT_EQ(sd.Drain(300ms), "STOPPING=1");
  EXPECT_EQ(sd.Next(300ms), "") << "pinged after the stop began";
  server.Shutdown(util::Duration::Seconds(1));
  loop.join();
}

// A typo such as WATCHDOG_USEC=2 (2 µs) must not make the loop ping
// without pause: the interval is taken as 100 ms.
TEST(ServiceManager, TooShortAWatchdogIntervalIsRaised) {
  support::TempDir dir("kestrine-sd");
  support::NotifyReceiver sd(dir / "notify");
  ASSERT_TRUE(sd.ok());
  http::HttpServer server("127.0.0.1:0", HealthRouter());
  ServiceManager manager(From({{"NOTIFY_SOCKET", sd.path()}, {"WATCHDOG_USEC", "2"}}), ::getpid());
  manager.Attach(server);
  std::thread loop([&] { server.ListenAndServe(); });
  EXPECT_EQ(sd.Next(2s), "READY=1");
  int pings = 0;
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    if (sd.Next(100ms) == "WATCHDOG=1") ++pings;
  }
  EXPECT_GE(pings, 10);
  EXPECT_LE(pings, 25);
  manager.Stopping();
  server.Shutdown(util::Duration::Seconds(1));
  loop.join();
}

// systemctl status shows why the last reload was refused, until a good one.
TEST(ServiceManager, ARefusedReloadSetsTheStatus) {
  support::TempDir dir("kestrine-sd");
  support::NotifyReceiver sd(dir / "notify");
  ASSERT_TRUE(sd.ok());
  ServiceManager manager(From({{"NOTIFY_SOCKET", sd.path()}}), ::getpid());
  manager.Reloading();
  EXPECT_EQ(sd.Next(1s).rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u);
  manager.Reloaded(kestrine::Error::New("yaml: unmarshal errors:\n  line 2: cannot unmarshal"));
  EXPECT_EQ(sd.Next(1s),
            "READY=1\nSTATUS=Reload failed, still serving the previous configuration: yaml: unmarshal errors:   line 2: "
            "cannot unmarshal");
  manager.Reloading();
  sd.Next(1s);
  manager.Reloaded({});
  EXPECT_EQ(sd.Next(1s), "READY=1\nSTATUS=");
}

TEST(ServiceManager, NothingOutsideSystemd) {
  http::HttpServer server("127.0.0.1:0", HealthRouter());
  const int before = Threads();
  ServiceManager manager(From({{"WATCHDOG_USEC", "100000"}}), ::getpid());
  manager.Attach(server);
  EXPECT_EQ(Threads(), before);
  manager.Stopping();
}

TEST(ServiceManager, PassedSocketIsServed) {
  // What systemd would pass: bound and listening before the service starts.
  support::HeldPort passed;
  ASSERT_NE(passed.port, 0);
  const int port = passed.port;

  http::HttpServer server("127.0.0.1:1", HealthRouter());  // an address it must not bind
  server.AdoptListener(::dup(passed.fd()));
  std::thread loop([&] { EXPECT_TRUE(server.ListenAndServe().Is(http::ErrServerClosed)); });
  support::HttpResponse r = support::Fetch(port, "GET", "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(server.Port(), port);
  server.Shutdown(util::Duration::Seconds(1));
  loop.join();
}

}  // namespace
}  // namespace kestrine::lifecycle
