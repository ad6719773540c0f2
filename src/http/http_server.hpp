#pragma once

// An HTTP/1.1 server, plain or over TLS: one event loop that never blocks,
// the handlers that may block on a small worker pool, keep-alive, no time
// limits for well-behaved clients, and graceful shutdown under a deadline.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/admission.hpp"
#include "http/router.hpp"
#include "http/tls_context_source.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::http {

// Returned by ListenAndServe after Shutdown: "http: Server closed".
extern const kestrine::Error ErrServerClosed;
// Returned by Shutdown when active connections outlive the deadline:
// "context deadline exceeded".
extern const kestrine::Error ErrDeadlineExceeded;

// What a hostile client can hold at most; well-behaved clients never meet these.
struct ServerLimits {
  // A client that has begun a request must finish its header block in this time.
  std::chrono::milliseconds headerDeadline = std::chrono::seconds(60);
  // A reply its client takes nothing of for this long ends the connection.
  std::chrono::milliseconds writeDeadline = std::chrono::seconds(30);
  // Open connections at most (lowered to fit the descriptor limit); the one
  // doing the least for its client makes room for a new one.
  std::size_t maxConnections = 1024;
  // A TLS client must finish its handshake in this time.
  std::chrono::milliseconds handshakeDeadline = std::chrono::seconds(10);
};

// What the web-configuration file asks of every connection and request.
struct ServerSecurity {
  std::shared_ptr<TlsContextSource> tls;   // null: plain HTTP
  std::shared_ptr<Admission> admission;                // null: every request goes to the router
};

class Listener;

class HttpServer {
 public:
  // `address` is "host:port"; an empty host listens on every interface.
  HttpServer(std::string address, std::shared_ptr<Router> router, ServerLimits limits = {},
             ServerSecurity security = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves `fd`, a socket already listening (handed over at start), instead
  // of binding the address; before ListenAndServe.
  void AdoptListener(int fd);

  // Binds and runs the event loop on the calling thread until Shutdown;
  // then returns ErrServerClosed, or the error that stopped it (for example
  // an address in use).
  kestrine::Error ListenAndServe();

  // Stops accepting, closes idle connections and waits up to `timeout` for
  // active ones; the event loop does this on its own thread, and this call
  // waits until it has (so never call it from the loop). ListenAndServe then
  // returns. Returns ErrDeadlineExceeded when some were still active; those
  // are cut.
  kestrine::Error Shutdown(util::Duration timeout);

  // The port being listened on once ListenAndServe has bound it (useful with
  // port 0); 0 before that.
  int Port() const;

  // Runs `fn` on the event loop's thread; callable from any thread. Dropped
  // once the loop has stopped for good.
  void Post(std::function<void()> fn);

  // Replaces what the web configuration asks. Each request is admitted by
  // the security current when it is routed, on open connections too; a
  // connection keeps the TLS context it was accepted with. Any thread.
  void SetSecurity(ServerSecurity security);
  // The security current now; any thread.
  std::shared_ptr<const ServerSecurity> Security() const;

 private:
  std::unique_ptr<Listener> impl_;
};

}  // namespace kestrine::http
