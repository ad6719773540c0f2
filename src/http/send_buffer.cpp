#include "http/send_buffer.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace kestrine::http {

void FitSendBuffer(int fd, std::size_t bytes) {
  if (bytes <= static_cast<std::size_t>(kSendBuffer)) return;
  const int wanted = static_cast<int>(std::min<std::size_t>(bytes, kMaxSendBuffer));
  // Never lowered: a connection that took a large reply takes the next at
  // the same pace. The kernel reports twice the figure it was asked.
  int now = 0;
  socklen_t len = sizeof now;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &now, &len) == 0 && now / 2 >= wanted) return;
  // Best effort: at worst the reply goes out at the old pace.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
}

}  // namespace kestrine::http
