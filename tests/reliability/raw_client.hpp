#pragma once

// Plain blocking sockets to 127.0.0.1 for tests that misbehave on purpose.

#include <chrono>
#include <string>
#include <vector>

namespace kestrine::reliability {

// A connected socket, or -1. A `receiveBuffer` above 0 sets its receive
// buffer size before connecting.
int Connect(int port, int receiveBuffer = 0);

// Sends everything; false when the peer is gone.
bool SendAll(int fd, const std::string& bytes);

struct Exchange {
  std::string reply;
  bool closed = false;  // the server ended the connection before the timeout
};

// Reads until the peer closes or `timeout` passes.
Exchange ReadUntilClose(int fd, std::chrono::milliseconds timeout);

// Connects, sends `bytes` (what the server accepts of it), reads until close.
Exchange SendAndRead(int port, const std::string& bytes, std::chrono::milliseconds timeout);

// Opens `count` connections that each send `partial` and then wait; the
// sockets that could be opened are returned.
std::vector<int> OpenStalled(int port, int count, const std::string& partial);
void CloseAll(std::vector<int>& fds);

// Closes with a reset instead of an orderly end.
void Abort(int fd);

}  // namespace kestrine::reliability
