#pragma once

// A plain HTTP/1.1 server: one task per request, keep-alive, no time
// limits, and graceful shutdown under a deadline.

#include <memory>
#include <string>

#include "http/handler.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace kestrine::http {

// Returned by ListenAndServe after Shutdown: "http: Server closed".
extern const kestrine::Error ErrServerClosed;
// Returned by Shutdown when active connections outlive the deadline:
// "context deadline exceeded".
extern const kestrine::Error ErrDeadlineExceeded;

class HttpServer {
 public:
  // `address` is "host:port"; an empty host listens on every interface.
  HttpServer(std::string address, std::shared_ptr<Handler> handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and serves until Shutdown; then returns ErrServerClosed, or the
  // error that stopped it (for example an address in use).
  kestrine::Error ListenAndServe();

  // Stops accepting, closes idle connections and waits up to `timeout` for
  // active ones. Returns ErrDeadlineExceeded when some are still active.
  kestrine::Error Shutdown(util::Duration timeout);

  // The port being listened on once ListenAndServe has bound it (useful with
  // port 0); 0 before that.
  int Port() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrine::http
