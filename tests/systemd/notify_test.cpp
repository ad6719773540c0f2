/*
 * Checks Notify against a real Unix datagram socket that plays the service manager. The tests bind
 * the receiver before sending, or leave it out to provoke an error. They cover delivery, a
 * receiver that never reads, and addresses that cannot work.
 */
#include "systemd/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::systemd {
namespace {

// A datagram socket bound at `path` ("@..." abstract) with a short receive timeout.
int Bind(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Linux marks an abstract name by a leading zero byte, which text writes as "@".
  if (path[0] == '@') addr.sun_path[0] = '\0';
  // Only the bytes of the name are counted: in an abstract address trailing zeros would belong to
  // the name, and the sender would miss it.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
  // One second, so that a datagram that never comes fails the test instead of hanging it.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string Receive(int fd) {
  char buf[256];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST(Notify, OneDatagramPerState) {
  support::TempDir dir("kestrine-notify");
  // Abstract names are not tied to a directory, so the process id keeps runs side by side from
  // colliding.
  const std::string paths[] = {dir / "notify", "@kestrine-notify-test-" + std::to_string(::getpid())};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    int fd = Bind(path);
    EXPECT_FALSE(Notify(path, "READY=1"));
    EXPECT_FALSE(Notify(path, "WATCHDOG=1"));
    // Both states were sent before this first read, so they must arrive apart and in order, not
    // joined as on a stream.
    EXPECT_EQ(Receive(fd), "READY=1");
    EXPECT_EQ(Receive(fd), "WATCHDOG=1");
    ::close(fd);
  }
}

// A manager that stops reading: once its queue is full, a state fails at
// once instead of holding the sender.
TEST(Notify, AFullQueueFailsWithoutWaiting) {
  support::TempDir dir("kestrine-notify");
  const std::string path = dir / "notify";
  int fd = Bind(path);
  kestrine::Error err;
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  // Nothing reads from fd, so the queue must fill up; the bound ends the loop should Notify never
  // fail.
  while (!err && sent < 100000) {
    err = Notify(path, "WATCHDOG=1");
    ++sent;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("Resource temporarily unavailable")) << sent << " sent";
  ::close(fd);
}

TEST(Notify, FailuresAreErrors) {
  support::TempDir dir("kestrine-notify");
  EXPECT_THAT(Notify(dir / "absent", "READY=1").Message(),
              ::testing::HasSubstr("notify " + (dir / "absent") + ": No such file or directory"));
  // An address that is relative or empty is refused for its form, without a system error in the
  // text.
  EXPECT_EQ(Notify("relative", "READY=1").Message(), "notify relative: not a socket address");
  EXPECT_EQ(Notify("", "READY=1").Message(), "notify : not a socket address");
}

}  // namespace
}  // namespace kestrine::systemd
