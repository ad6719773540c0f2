/*
 * Opens a TLS connection to a loopback server and wraps it in a Client that talks through a
 * TlsChannel. ConnectTls builds a context from the options, connects the socket, then gives both
 * to the channel, which frees them when it is destroyed. Before that hand-over each failure path
 * frees the context itself. OpenSSL queues errors per thread, so the code empties the queue before
 * connecting and after failures, lest an old error be taken for a new one.
 */
#include "support/tls_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include "support/certificates.hpp"

namespace kestrine::support {

namespace {

// OpenSSL writes to the socket with write(2): a peer that has gone would
// raise SIGPIPE. It is held back on this thread for the call and dropped,
// so the write fails instead; nothing the process starts inherits a change.
template <class F>
auto withoutSigpipe(F f) {
  sigset_t pipe;
  sigset_t old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  auto result = f();
  const timespec zero{};
  // The zero timeout takes a SIGPIPE that is already pending without waiting for one. It must be
  // gone before the old mask comes back, or it would be delivered then.
  while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

std::string lastError(const char* what) {
  // This takes the oldest queued error; the later ones are dropped. 0 means the queue was empty,
  // and then only `what` is reported.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

class TlsChannel final : public Channel {
 public:
  TlsChannel(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx), ssl_(SSL_new(ctx)) { SSL_set_fd(ssl_, fd_); }
  // SSL_set_fd leaves the descriptor with the caller, so it is closed here, after the SSL object
  // that uses it.
  ~TlsChannel() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  SSL* Ssl() const { return ssl_; }
  int Fd() const override { return fd_; }
  bool Send(std::string_view bytes) override {
    return withoutSigpipe([&] {
      while (!bytes.empty()) {
        // SSL_write takes its length as an int, so a call is capped at 1 MiB (1 << 20) and the
        // loop sends the rest.
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    });
  }
  long Receive(char* buf, std::size_t size) override {
    const int n = SSL_read(ssl_, buf, static_cast<int>(size));
    if (n > 0) return n;
    const int e = SSL_get_error(ssl_, n);
    ERR_clear_error();
    // -1 means no data for now, as when a receive timeout on the socket expires; 0 stands for an
    // orderly close and for a failure alike.
    return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? -1 : 0;
  }
  // The TLS close first, then the socket's sending side.
  void HalfClose() override {
    withoutSigpipe([&] { return SSL_shutdown(ssl_); });
    ERR_clear_error();
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
};

}  // namespace

TlsConnection ConnectTls(int port, const TlsOptions& o) {
  TlsConnection out;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    out.error = lastError("SSL_CTX_new");
    return out;
  }
  if (o.anything) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
  }
  if (o.minVersion != 0) SSL_CTX_set_min_proto_version(ctx, o.minVersion);
  if (o.maxVersion != 0) SSL_CTX_set_max_proto_version(ctx, o.maxVersion);
  if (!o.certFile.empty() && (SSL_CTX_use_certificate_chain_file(ctx, o.certFile.c_str()) != 1 ||
                              SSL_CTX_use_PrivateKey_file(ctx, o.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
    out.error = lastError("client certificate");
    SSL_CTX_free(ctx);
    return out;
  }
  if (!o.caFile.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, o.caFile.c_str(), nullptr) != 1) {
      out.error = lastError("CA file");
      SSL_CTX_free(ctx);
      return out;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Without this a valid chain for some other host would pass; with it the handshake also fails
    // when the certificate does not name the address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_CTX_get0_param(ctx), "127.0.0.1");
  }
  const int fd = ConnectTimed(port);
  if (fd < 0) {
    out.error = "connect: refused";
    SSL_CTX_free(ctx);
    return out;
  }
  auto channel = std::make_unique<TlsChannel>(fd, ctx);
  SSL* ssl = channel->Ssl();
  if (withoutSigpipe([&] { return SSL_connect(ssl); }) != 1) {
    out.error = lastError("handshake");
    return out;
  }
  out.version = SSL_get_version(ssl);
  X509* peer = SSL_get1_peer_certificate(ssl);
  out.serverCn = SubjectCn(peer);
  X509_free(peer);
  out.client = Client(std::move(channel));
  return out;
}

}  // namespace kestrine::support
