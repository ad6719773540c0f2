#pragma once

// The socket-free request/response types that every handler sees.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/cancel_token.hpp"
#include "util/error.hpp"

namespace kestrine::http {

struct HttpRequest {
  std::string method;
  std::string target;  // the request target as received
  std::string path;    // the path part of the target, percent-decoded
  std::string query;   // the part after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  // Fires when the client goes away while a blocking handler serves it; null
  // for handlers that run on the event loop.
  util::CancelToken* cancel = nullptr;
  // When its header had been read.
  std::chrono::steady_clock::time_point received{};
  // When a blocking handler's reply is due (its Deadline, asked once as the
  // request goes to a worker); nothing for no limit.
  std::optional<std::chrono::steady_clock::time_point> due;

  // The first value of a header, matched without regard to case; empty when absent.
  std::string_view Header(std::string_view name) const;
  // Every line of a list header joined with ", ", as one line would carry
  // it; empty when absent.
  std::string HeaderList(std::string_view name) const;
};

// Collects one reply. The server sends it once the handler has returned.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Replaces the value of a header; must come before WriteHeader.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Sets the status; only the first call counts. The first Write implies 200.
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // Runs once the reply has been sent, with an error when it could not be.
  virtual void OnSent(std::function<void(const Error&)> done) = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHTTP(ResponseWriter& w, const HttpRequest& r) = 0;
  // Decided on the event loop as the request is routed, before a blocking
  // handler is queued: false when the request is refused, its whole reply
  // written to `w`, and ServeHTTP is not called. It must be quick.
  virtual bool Admit(ResponseWriter& /*w*/, const HttpRequest& /*r*/) { return true; }
  // Handlers that may block (statfs on a hung mount) run on the worker pool,
  // never on the event loop.
  virtual bool Blocking(const HttpRequest& /*r*/) const { return false; }
  // When a blocking handler's reply is due, or nothing for no limit. Asked
  // on the event loop as the request goes to a worker: it must be quick.
  virtual std::optional<std::chrono::steady_clock::time_point> Deadline(const HttpRequest& /*r*/) const {
    return std::nullopt;
  }
  // The reply when the worker has given none by the deadline (it may be
  // stuck in a hung file system), made on the event loop from what is known
  // by then: it must not block. The worker's reply is dropped.
  virtual void ServeLate(ResponseWriter& w, const HttpRequest& r);
};

// Adapts a function to a Handler.
class HandlerFunction : public Handler {
 public:
  using Fn = std::function<void(ResponseWriter&, const HttpRequest&)>;
  explicit HandlerFunction(Fn fn, bool blocking = false) : fn_(std::move(fn)), blocking_(blocking) {}
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override { fn_(w, r); }
  bool Blocking(const HttpRequest&) const override { return blocking_; }

 private:
  Fn fn_;
  bool blocking_;
};

// The standard error reply: plain text, nosniff, the status, the message and a newline.
void Error(ResponseWriter& w, std::string_view message, int status);

}  // namespace kestrine::http
