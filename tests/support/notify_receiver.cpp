/*
 * Receives service state messages on a unix datagram socket, each recv taking one whole datagram.
 * A failed socket or bind shows only in ok(), so check that first.
 */
#include "support/notify_receiver.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kestrine::support {

NotifyReceiver::NotifyReceiver(const std::string& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the `- 1` keep the path terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

NotifyReceiver::~NotifyReceiver() {
  if (fd_ >= 0) ::close(fd_);
}

std::string NotifyReceiver::Next(std::chrono::milliseconds timeout) {
  // 1500 ms becomes 1 s and 500000 µs. Zero would mean waiting without limit.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

std::string NotifyReceiver::Drain(std::chrono::milliseconds quiet) {
  std::string last;
  for (std::string s; !(s = Next(quiet)).empty();) last = s;
  return last;
}

}  // namespace kestrine::support
