/*
 * Drives HTTP requests over loopback connections, in two ways. A Client keeps one channel and a
 * buffer: replies are parsed from the front of that buffer and more bytes are received only when
 * the parser asks for them, so a second reply that arrived with the first waits there for the next
 * Read. Fetch is the one-shot way, with a fresh connection for each request and the reply parsed
 * only after reading has ended. A Client whose connect failed holds a null channel, and its
 * methods check for that.
 */
#include "support/http_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/socket.hpp"

namespace kestrine::support {

namespace {

class PlainChannel final : public Channel {
 public:
  explicit PlainChannel(int fd) : fd_(fd) {}
  ~PlainChannel() override { ::close(fd_); }
  int Fd() const override { return fd_; }
  bool Send(std::string_view bytes) override { return SendAll(fd_, bytes); }
  long Receive(char* buf, std::size_t size) override {
    const ssize_t n = ::recv(fd_, buf, size, 0);
    // SO_RCVTIMEO makes a timed-out recv fail with EAGAIN or EWOULDBLOCK, which must stay apart
    // from a close. Other errors, such as a reset, are folded into 0 below, as if the peer had
    // closed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    return n < 0 ? 0 : n;
  }
  void HalfClose() override { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

}  // namespace

int ConnectTimed(int port, const std::string& from) {
  const int fd = Connect(port, 0, from);
  if (fd < 0) return -1;
  // 5000 / 1000 gives 5 whole seconds. The microseconds are fixed at 0, so a kTimeoutMs that is no
  // multiple of 1000 would be rounded down.
  timeval tv{Client::kTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

Client::Client(int port, const std::string& from) {
  const int fd = ConnectTimed(port, from);
  if (fd >= 0) channel_ = std::make_unique<PlainChannel>(fd);
}

Client::Client(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}

int Client::LocalPort() const { return channel_ != nullptr ? support::LocalPort(channel_->Fd()) : 0; }

bool Client::Send(std::string_view bytes) { return channel_ != nullptr && channel_->Send(bytes); }

std::optional<HttpResponse> Client::Read(bool head) {
  bool eof = false;
  for (;;) {
    HttpResponse r;
    std::string error;
    // The whole buffer is parsed again from its start on every pass, so `r` and `error` are made
    // afresh each time.
    long used = ParseResponse(buf_, eof, r, error, head);
    if (used > 0) {
      // Only the bytes of this reply go; what follows them is the start of the next one.
      buf_.erase(0, static_cast<std::size_t>(used));
      return r;
    }
    if (used < 0 || eof) return std::nullopt;
    // A fill that brings nothing does not end the loop at once. The buffer is parsed one last time
    // with `eof` set, which lets a body without a length count as complete.
    eof = !fill();
  }
}

bool Client::WaitClosed(int timeoutMs) {
  if (channel_ == nullptr) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{channel_->Fd(), POLLIN, 0};
    // Polling in slices of 50 ms lets the loop look at the deadline again while the connection
    // stays silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c[4096];
    // Bytes that still arrive are thrown away and do not reach `buf_`, so replies that matter have
    // to be read before this call.
    if (channel_->Receive(c, sizeof c) == 0) return true;
  }
  return false;
}

void Client::HalfClose() {
  if (channel_ != nullptr) channel_->HalfClose();
}

void Client::Abort() {
  if (channel_ == nullptr) return;
  // Lingering switched on with a time of zero makes close() send a reset instead of the normal
  // FIN. It has to be set before the channel goes, since PlainChannel closes the descriptor in its
  // destructor.
  linger l{1, 0};
  ::setsockopt(channel_->Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  channel_.reset();
}

bool Client::fill() {
  if (channel_ == nullptr) return false;
  char chunk[16384];
  const long n = channel_->Receive(chunk, sizeof chunk);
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
  // One response must account for all the bytes. Anything left over after a reply to another
  // method than HEAD clears `ok`.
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
