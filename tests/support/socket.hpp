#pragma once

// Plain blocking TCP sockets to 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::support {

// A connected socket, or -1. A `receiveBuffer` above 0 sets its receive
// buffer size before connecting; `from` is the loopback address it comes
// from ("127.0.0.2"), empty for the kernel's choice.
int Connect(int port, int receiveBuffer = 0, const std::string& from = {});

// Sends everything; false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);

struct Exchange {
  std::string reply;
  bool closed = false;  // the server ended the connection before the timeout
};

// Reads until the peer closes or `timeout` passes.
Exchange ReadUntilClose(int fd, std::chrono::milliseconds timeout);

// Connects, sends `bytes` (what the server accepts of it), reads until close.
Exchange SendAndRead(int port, std::string_view bytes, std::chrono::milliseconds timeout);

// Opens `count` connections that each send `partial` and then wait; the
// sockets that could be opened are returned.
std::vector<int> OpenStalled(int port, int count, const std::string& partial);
void CloseAll(std::vector<int>& fds);

// Closes with a reset instead of an orderly end, so the server's next write fails.
void Abort(int fd);

// The local port of a socket; 0 when it has none.
int LocalPort(int fd);

// The server's end of the connection from the loopback port `clientPort`
// to `serverPort`, as the kernel's table of TCP sockets shows it at once.
struct ServerEnd {
  bool open = false;       // not closed by the server, whoever ended first
  std::size_t unread = 0;  // bytes from the client the server has not read yet
};
ServerEnd FindServerEnd(int serverPort, int clientPort);

// A loopback port nobody listens on right now.
int FreePort();

// A loopback port that something else already listens on, for as long as
// this lives; `port` is 0 when none could be held.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int Fd() const { return fd_; }  // the listening socket
  int port = 0;
  // The listening socket, still this object's.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kestrine::support
