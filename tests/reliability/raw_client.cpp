/*
 * Drives loopback TCP connections by hand, so tests can send partial requests or cut a connection
 * short. Descriptors belong to the caller until CloseAll or Abort, while SendAndRead closes its
 * own. Reads are bounded by a deadline; sends block.
 */
#include "reliability/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kestrine::reliability {

int Connect(int port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, because the window scale is fixed in the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // May take only part of the bytes; MSG_NOSIGNAL turns SIGPIPE into an error return.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

Exchange ReadUntilClose(int fd, std::chrono::milliseconds timeout) {
  Exchange ex;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    // Recomputed each turn, so a peer trickling bytes cannot stretch the timeout; 0.6 ms left
    // truncates to 0 and ends the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ex;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return ex;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed just like an orderly end, and bytes received earlier stay in the
    // reply.
    if (n <= 0) {
      ex.closed = true;
      return ex;
    }
    ex.reply.append(buf, static_cast<size_t>(n));
  }
}

Exchange SendAndRead(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, bytes);  // the server may close before it has read everything
  Exchange ex = ReadUntilClose(fd, timeout);
  ::close(fd);
  return ex;
}

std::vector<int> OpenStalled(int port, int count, const std::string& partial) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) continue;
    SendAll(fd, partial);
    fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

void Abort(int fd) {
  // Linger on with zero seconds makes close drop unsent data and send RST.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace kestrine::reliability
