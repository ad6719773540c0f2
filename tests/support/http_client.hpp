#pragma once

// A deliberately plain HTTP client on blocking sockets: it sends raw bytes
// and parses replies itself, so the tests see exactly what went over the
// wire. Every read is bounded by a timeout.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_response.hpp"

namespace kestrine::support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One connection to 127.0.0.1:<port> that can carry several requests.
class Client {
 public:
  static constexpr int kTimeoutMs = 5000;

  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);

  // Reads one reply; nullopt when none complete arrives. A reply to HEAD
  // has no body whatever its headers say; without a length the body runs
  // to the end of the connection.
  std::optional<HttpResponse> Read(bool head = false);

  // True once the server has closed the connection (EOF or reset) within the timeout.
  bool WaitClosed(int timeoutMs = kTimeoutMs);
  // Ends the sending side only; replies can still be read.
  void HalfClose();
  // Closes with a reset, so the server's next write to it fails.
  void Abort();

 private:
  bool fill();

  int fd_ = -1;
  std::string buf_;
};

// A request line with the usual headers and `extra` (whole header lines).
std::string Request(std::string_view method, std::string_view target, std::string_view extra = {});

// Sends one request with "Connection: close" and reads the whole reply;
// `ok` is false unless exactly one complete response came back.
HttpResponse Fetch(int port, const std::string& method, const std::string& target, const HeaderList& headers = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace kestrine::support
