#include "support/http_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/socket.hpp"

namespace kestrine::support {

Client::Client(int port) : fd_(Connect(port)) {
  if (fd_ < 0) return;
  timeval tv{kTimeoutMs / 1000, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

bool Client::Send(std::string_view bytes) { return fd_ >= 0 && SendAll(fd_, bytes); }

std::optional<HttpResponse> Client::Read(bool head) {
  bool eof = false;
  for (;;) {
    HttpResponse r;
    std::string error;
    long used = ParseResponse(buf_, eof, r, error, head);
    if (used > 0) {
      buf_.erase(0, static_cast<std::size_t>(used));
      return r;
    }
    if (used < 0 || eof) return std::nullopt;
    eof = !fill();
  }
}

bool Client::WaitClosed(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c[4096];
    ssize_t n = ::recv(fd_, c, sizeof c, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

void Client::HalfClose() { ::shutdown(fd_, SHUT_WR); }

void Client::Abort() {
  if (fd_ < 0) return;
  support::Abort(fd_);
  fd_ = -1;
}

bool Client::fill() {
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string Request(std::string_view method, std::string_view target, std::string_view extra) {
  std::string r(method);
  r += ' ';
  r += target;
  r += " HTTP/1.1\r\nHost: test\r\n";
  r += extra;
  r += "\r\n";
  return r;
}

HttpResponse Fetch(int port, const std::string& method, const std::string& target, const HeaderList& headers,
                   std::chrono::milliseconds timeout) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n";
  const std::string raw = SendAndRead(port, req, timeout).reply;

  HttpResponse resp;
  std::string error;
  const bool head = method == "HEAD";
  long used = ParseResponse(raw, /*eof=*/true, resp, error, head);
  if (used <= 0) {
    resp.ok = false;
    return resp;
  }
  std::string_view rest = std::string_view(raw).substr(static_cast<std::size_t>(used));
  // What a HEAD reply sends after its head is shown, so a test sees a body that should not be there.
  if (head) {
    resp.body = std::string(rest);
  } else if (!rest.empty()) {
    resp.ok = false;
  }
  return resp;
}

}  // namespace kestrine::support
