// The plain and the TLS session: each adds to the shared request loop
// (session.hpp) how its stream starts, waits for a request and closes.

#include "http/session.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/listen_address.hpp"
#include "util/ascii.hpp"
#include "util/throttle.hpp"

namespace kestrine::http {

namespace {

// A kept-alive TLS connection read while idle takes at most this much at once.
constexpr std::size_t kIdleRead = 4096;
// What a plain connection reads at once as a request begins: a request with
// Prometheus's headers fits.
constexpr std::size_t kReadyRead = 2048;

// What a client that speaks plain HTTP to the TLS port is told, so that a
// scraper set up without TLS says why it fails.
constexpr std::string_view kPlainHttpToTls =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 48\r\n"
    "Connection: close\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
// Like the other lines a client can cause, the one about it is throttled.
constexpr int kPlainHttpLinesPerSecond = 5;
constexpr int kPlainHttpLinesBurst = 10;

class PlainSession final : public Session<PlainSession> {
 public:
  PlainSession(SessionHost& host, tcp::socket socket) : Session(host), socket_(std::move(socket)) {
    Identify(socket_);
  }

  tcp::socket& Stream() { return socket_; }
  tcp::socket& Socket() { return socket_; }
  void Begin() { WaitForRequest(); }
  template <class Buffers, class Handler>
  void WriteSome(const Buffers& buffers, Handler&& handler) {
    socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }
  // Takes what the client has sent without waiting; an error or an end is
  // left to the read that follows. Read on the stack, so that the buffer
  // held while a worker answers is the request's size, not the read's.
  void ReadReady() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return;
    std::array<char, kReadyRead> bytes;
    const ssize_t n = ::recv(socket_.native_handle(), bytes.data(), std::min(kReadyRead, room), MSG_DONTWAIT);
    if (n <= 0) return;
    const auto got = static_cast<std::size_t>(n);
    buffer_.commit(net::buffer_copy(buffer_.prepare(got), net::buffer(bytes.data(), got)));
  }
  // Waits without a buffer, so an idle connection holds none.
  void AwaitBytes() {
    socket_.async_wait(tcp::socket::wait_read, [s = self()](error_code ec) {
      if (ec) {
        s->Close();
        return;
      }
      s->BeginRequest();
    });
  }
  void WatchClient() {
    socket_.async_wait(tcp::socket::wait_read, [s = self()](error_code ec) {
      if (ec || !s->Watching()) return;
      char b = 0;
      const ssize_t n = ::recv(s->socket_.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;  // a pipelined request
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        s->WatchClient();
        return;
      }
      s->ClientLeft(n == 0);
    });
  }
  void CloseStream() {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

class TlsSession final : public Session<TlsSession> {
 public:
  TlsSession(SessionHost& host, tcp::socket socket, std::shared_ptr<net::ssl::context> context)
      : Session(host), context_(std::move(context)), stream_(std::move(socket), *context_) {
    Identify(Socket());
  }

  boost::beast::ssl_stream<tcp::socket>& Stream() { return stream_; }
  // Records come through the stream's own reads.
  void ReadReady() {}
  tcp::socket& Socket() { return stream_.next_layer(); }

  // Counts as a new connection meanwhile: a shutdown gives it the same
  // grace, and a client that stalls is cut at the handshake deadline. A
  // TLS record never starts with a capital letter and an HTTP method does,
  // so a client speaking plain HTTP is told so in plain HTTP.
  void Begin() {
    BeginHandshake();
    Socket().async_wait(tcp::socket::wait_read, [s = self()](error_code ec) {
      if (s->closing()) return;
      if (ec) {
        s->Close();
        return;
      }
      char first = 0;
      const ssize_t n = ::recv(s->Socket().native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 1 && first >= 'A' && first <= 'Z') {
        s->refusePlainHttp();
        return;
      }
      s->handshake();
    });
  }
  template <class Buffers, class Handler>
  void WriteSome(const Buffers& buffers, Handler&& handler) {
    if (plain_) {
      Socket().async_write_some(buffers, std::forward<Handler>(handler));
    } else {
      stream_.async_write_some(buffers, std::forward<Handler>(handler));
    }
  }
  // Decrypted bytes may wait in the TLS layer while the socket shows none,
  // so the next request is read rather than waited for.
  void AwaitBytes() {
    stream_.async_read_some(buffer_.prepare(std::min(kIdleRead, buffer_.max_size())),
                            [s = self()](error_code ec, std::size_t n) {
                              if (ec) {
                                s->Close();
                                return;
                              }
                              s->buffer_.commit(n);
                              s->BeginRequest();
                            });
  }
  // The bytes a leaving client sends first end its TLS session, so they are
  // read through the stream: a peek would take them for a pipelined request.
  // What is read is kept for the next request; the loop cancels the read
  // when the worker's reply is in.
  void WatchClient() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return;
    stream_.async_read_some(buffer_.prepare(std::min(kIdleRead, room)), [s = self()](error_code ec, std::size_t n) {
      if (ec == net::error::operation_aborted || s->closing()) return;
      s->buffer_.commit(n);
      if (!ec || !s->Watching()) return;
      s->ClientLeft(ec == net::error::eof || ec == net::ssl::error::stream_truncated);
    });
  }
  void CloseStream() {
    error_code ignored;
    Socket().close(ignored);
  }

 private:
  void handshake() {
    stream_.async_handshake(net::ssl::stream_base::server, [s = self()](error_code ec) {
      if (s->closing()) return;
      if (ec) {
        s->Close();
        return;
      }
      s->WaitForRequest();
    });
  }

  void refusePlainHttp() {
    static util::Throttle throttle(kPlainHttpLinesPerSecond, kPlainHttpLinesBurst);
    std::int64_t skipped = 0;
    if (logging::Enabled(logging::Level::Debug) && throttle.Allow(skipped)) {
      logging::Debugf("http: plain HTTP request from {} on the TLS port, answered 400{}", Remote(),
                      util::Throttle::Skipped(skipped));
    }
    plain_ = true;
    SendAndClose(std::string(kPlainHttpToTls));
  }

  // Outlives the stream: OpenSSL calls back into it during the handshake.
  const std::shared_ptr<net::ssl::context> context_;
  boost::beast::ssl_stream<tcp::socket> stream_;
  bool plain_ = false;  // the client spoke plain HTTP: it is answered so
};

}  // namespace

std::string ErrorText(const error_code& ec) { return util::LowerFirst(ec.message()); }

std::string EndpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

std::shared_ptr<Connection> NewSession(SessionHost& host, tcp::socket socket) {
  const std::shared_ptr<const ServerSecurity> security = host.Security();
  if (security->tls) return std::make_shared<TlsSession>(host, std::move(socket), security->tls->Current());
  return std::make_shared<PlainSession>(host, std::move(socket));
}

}  // namespace kestrine::http
