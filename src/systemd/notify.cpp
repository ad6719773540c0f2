/*
 * Sends one datagram per call over a socket opened and closed within it, so no state is kept
 * between calls and each failure comes back as an error naming the path.
 */
#include "systemd/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

namespace kestrine::systemd {

kestrine::Error Notify(const std::string& socketPath, std::string_view state) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Staying below the size of sun_path leaves at least one zero byte from addr{} to end a file
  // path.
  if (socketPath.size() < 2 || socketPath.size() >= sizeof addr.sun_path ||
      (socketPath[0] != '/' && socketPath[0] != '@')) {
    return kestrine::Error::New(fmt::format("notify {}: not a socket address", socketPath));
  }
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  // Abstract names are compared over their full length, so counting the unused zero bytes would
  // address a different socket.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kestrine::Error::New(fmt::format("notify {}: socket: {}", socketPath, std::strerror(errno)));
  ssize_t n;
  do {
    // Never waits: a manager that stops reading must not hold the loop or the stop.
    n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr),
                 len);
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int err = n < 0 ? errno : 0;
  ::close(fd);
  if (err != 0) return kestrine::Error::New(fmt::format("notify {}: {}", socketPath, std::strerror(err)));
  return {};
}

}  // namespace kestrine::systemd
