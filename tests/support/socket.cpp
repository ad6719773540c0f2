/*
 * Opens, feeds, reads and resets loopback TCP connections with plain socket calls, and finds out
 * about ports. Connect is the base on which the one-shot exchange and the stalled connections are
 * built; it hands back a descriptor that the caller must close, or -1 with nothing left open. The
 * kernel's own connection table serves to look at the server's side of a connection from outside
 * the server. Port numbers are in host order at every interface here and are converted only at the
 * socket calls.
 */
#include "support/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace kestrine::support {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

int Connect(int port, int receiveBuffer, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The buffer size has to be set before connect, because TCP agrees on the window scale during
  // the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!from.empty()) {
    // The port stays 0, so the kernel picks one and only the address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only a part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Exchange ReadUntilClose(int fd, std::chrono::milliseconds timeout) {
  Exchange ex;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    // The time left is worked out anew on each pass, so `timeout` bounds the whole read and a slow
    // trickle of bytes cannot stretch it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ex;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return ex;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An end of stream and a reset both count as closed. The returns above leave `closed` as it
    // was, with whatever had arrived by then in the reply.
    if (n <= 0) {
      ex.closed = true;
      return ex;
    }
    ex.reply.append(buf, static_cast<std::size_t>(n));
  }
}

Exchange SendAndRead(int port, std::string_view bytes, std::chrono::milliseconds timeout) {
  int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, bytes);  // the server may close before it has read everything
  Exchange ex = ReadUntilClose(fd, timeout);
  ::close(fd);
  return ex;
}

// Sends `partial` on each connection and leaves it open. Connections that fail are skipped, so the
// result may hold fewer than `count`. The caller owns the descriptors and can hand them to
// CloseAll.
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
  // A linger time of zero makes the close below send a reset and drop unsent data.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

ServerEnd FindServerEnd(int serverPort, int clientPort) {
  // "sl local rem st tx:rx ...", addresses as hex "0100007F:1F90"; the
  // state is 01 while established and 08 (close-wait) once only the client
  // has closed.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues;
    fields >> sl >> local >> remote >> state >> queues;
    // Takes the hex number behind the colon: "0100007F:1F90" gives 8080. Used on the queues column
    // "tx:rx", it gives the bytes waiting to be read.
    auto after = [](const std::string& text) {
      const auto colon = text.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(text.substr(colon + 1), nullptr, 16);
    };
    // Both ends of a loopback connection are in the table. The server's row has the server port as
    // local; the client's row has the two ports the other way round.
    if (after(local) == static_cast<unsigned long>(serverPort) &&
        after(remote) == static_cast<unsigned long>(clientPort)) {
      return {state == "01" || state == "08", after(queues)};
    }
  }
  return {};
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding to port 0 makes the kernel choose a free port, which getsockname then reports.
  sockaddr_in addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  // The socket is already closed here, so nothing reserves the port for the caller. HeldPort keeps
  // its socket open instead.
  return port;
}

HeldPort::HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr = loopback(0);
  // `port` is filled in only when the socket is bound and listening. The descriptor stays open
  // until the destructor, which keeps the port taken for the object's lifetime.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrine::support
