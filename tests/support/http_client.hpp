#pragma once

// A deliberately plain HTTP client on blocking sockets: it sends raw bytes
// and parses replies itself, so the tests see exactly what went over the
// wire. Every read is bounded by a timeout.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_response.hpp"

namespace kestrine::support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The connection under a Client: a plain socket, or TLS over one
// (tls_client.hpp). Reads and writes wait at most Client::kTimeoutMs.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual int Fd() const = 0;
  // False when the peer is gone.
  virtual bool Send(std::string_view bytes) = 0;
  // The bytes read; 0 once the peer has closed or reset the connection;
  // -1 when nothing came in time.
  virtual long Receive(char* buf, std::size_t size) = 0;
  // Ends the sending side only.
  virtual void HalfClose() = 0;
};

// A socket to 127.0.0.1:<port> (from the loopback address `from`, when
// given) whose reads and writes wait at most Client::kTimeoutMs; -1 when
// nothing listens.
int ConnectTimed(int port, const std::string& from = {});

// One connection to 127.0.0.1:<port> that can carry several requests.
class Client {
 public:
  static constexpr int kTimeoutMs = 5000;

  // From the loopback address `from` ("127.0.0.2"), when given.
  explicit Client(int port, const std::string& from = {});
  // Over `channel`; not connected when it is null.
  explicit Client(std::unique_ptr<Channel> channel);
  Client(Client&&) = default;
  Client& operator=(Client&&) = default;

  bool Connected() const { return channel_ != nullptr; }
  // The client's port (for FindServerEnd); 0 when not connected.
  int LocalPort() const;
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

  std::unique_ptr<Channel> channel_;
  std::string buf_;
};

// A request line with the usual headers and `extra` (whole header lines).
std::string Request(std::string_view method, std::string_view target, std::string_view extra = {});

// Sends one request with "Connection: close" and reads the whole reply;
// `ok` is false unless exactly one complete response came back.
HttpResponse Fetch(int port, const std::string& method, const std::string& target, const HeaderList& headers = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace kestrine::support
