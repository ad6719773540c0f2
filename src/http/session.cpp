// The plain and the TLS session: each adds to the shared request loop
// (session.hpp) how its stream starts, waits for a request and closes.

#include "http/session.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/listen_address.hpp"
#include "util/ascii.hpp"

namespace kestrine::http {

namespace {

// A kept-alive TLS connection read while idle takes at most this much at once.
constexpr std::size_t kIdleRead = 4096;

class PlainSession final : public Session<PlainSession> {
 public:
  PlainSession(SessionHost& host, tcp::socket socket) : Session(host), socket_(std::move(socket)) {
    Identify(socket_);
  }

  tcp::socket& Stream() { return socket_; }
  tcp::socket& Socket() { return socket_; }
  void Begin() { WaitForRequest(); }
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
      : Session(host),
        context_(std::move(context)),
        stream_(boost::beast::tcp_stream(std::move(socket)), *context_) {
    Identify(Socket());
  }

  boost::beast::ssl_stream<boost::beast::tcp_stream>& Stream() { return stream_; }
  tcp::socket& Socket() { return boost::beast::get_lowest_layer(stream_).socket(); }

  // Counts as a new connection meanwhile: a shutdown gives it the same
  // grace, and a client that stalls is cut at the deadline.
  void Begin() {
    boost::beast::get_lowest_layer(stream_).expires_after(host_.Limits().handshakeDeadline);
    stream_.async_handshake(net::ssl::stream_base::server, [s = self()](error_code ec) {
      if (s->closing()) return;
      boost::beast::get_lowest_layer(s->stream_).expires_never();
      if (ec) {
        s->Close();
        return;
      }
      s->WaitForRequest();
    });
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
  void CloseStream() { boost::beast::get_lowest_layer(stream_).close(); }  // its deadline timer too

 private:
  // Outlives the stream: OpenSSL calls back into it during the handshake.
  const std::shared_ptr<net::ssl::context> context_;
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream_;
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
