#include "http/send_buffer.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace kestrine::http {

void FitSendBuffer(int fd, std::size_t bytes) {
  if (bytes <= static_cast<std::size_t>(kSendBuffer)) return;
  // Never lowered here: a smaller figure would not give back what is queued.
  const int size = static_cast<int>(std::min<std::size_t>(bytes, kMaxSendBuffer));
  // Best effort: at worst the reply goes out at the old pace.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace kestrine::http
