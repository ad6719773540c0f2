// The service under systemd: readiness once the listener is bound, the
// watchdog pinged only while the event loop turns, a passed socket served,
// and nothing at all outside systemd.

#include "lifecycle/service_manager.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/handler.hpp"
#include "http/router.hpp"
#include "support/http_client.hpp"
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

// The service manager's end of the notification socket.
class NotifyReceiver {
 public:
  explicit NotifyReceiver(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifyReceiver() { ::close(fd_); }
  // The next datagram within `timeout`; empty when none came.
  std::string Next(std::chrono::milliseconds timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[128];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ServiceManager, ReadyThenWatchdogWhileTheLoopTurnsThenStopping) {
  support::TempDir dir("kestrine-sd");
  NotifyReceiver sd(dir / "notify");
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
  std::string last;
  for (std::string s; !(s = sd.Next(300ms)).empty();) last = s;
  EXPECT_EQ(last, "STOPPING=1");
  EXPECT_EQ(sd.Next(300ms), "") << "pinged after the stop began";
  server.Shutdown(util::Duration::Seconds(1));
  loop.join();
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
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  http::HttpServer server("127.0.0.1:1", HealthRouter());  // an address it must not bind
  server.AdoptListener(fd);
  std::thread loop([&] { EXPECT_TRUE(server.ListenAndServe().Is(http::ErrServerClosed)); });
  support::HttpResponse r = support::Fetch(port, "GET", "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(server.Port(), port);
  server.Shutdown(util::Duration::Seconds(1));
  loop.join();
}

}  // namespace
}  // namespace kestrine::lifecycle
