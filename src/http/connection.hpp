#pragma once

// What the listener and a session know of each other. Everything here runs
// on the event loop's thread, except Outbox::Post.
//
// One owner per socket: the loop alone reads, writes and closes every
// connection, plain or TLS. A worker only computes the reply of a blocking
// handler and posts it back to the loop; it never holds a socket.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/check_queue.hpp"
#include "http/eviction.hpp"
#include "http/http_server.hpp"
#include "http/worker_pool.hpp"

namespace kestrine::http {

// What a worker finished comes back to the loop through this; once the loop
// has stopped for good it is dropped.
class Outbox {
 public:
  explicit Outbox(boost::asio::io_context& io) : io_(&io) {}
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (io_ != nullptr) boost::asio::post(*io_, std::move(fn));
  }
  void Close() {
    std::lock_guard lock(mu_);
    io_ = nullptr;
  }

 private:
  std::mutex mu_;
  boost::asio::io_context* io_;
};

// One connection as the listener sees it. Each keeps its own deadline for
// the phase it is in; the listener only picks which one makes room at the cap.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual void Close() = 0;

  ConnState State() const { return state_; }
  Clock::time_point Born() const { return born_; }
  // What it does, and since when it has done nothing for its client.
  Activity Doing() const { return {state_, since_}; }

 protected:
  ConnState state_ = ConnState::kNew;
  const Clock::time_point born_ = Clock::now();
  Clock::time_point since_ = born_;
};

// What a session needs of its server.
class SessionHost {
 public:
  virtual boost::asio::io_context& Io() = 0;
  virtual const ServerLimits& Limits() const = 0;
  virtual const std::shared_ptr<Router>& Routes() const = 0;
  virtual bool ShuttingDown() const = 0;
  virtual WorkerPool& Workers() = 0;    // blocking handlers
  virtual CheckQueue& Checkers() = 0;   // credentials, apart from the handlers
  // What the web configuration asks now: each request is admitted by the
  // security current as it begins.
  virtual std::shared_ptr<const ServerSecurity> Security() const = 0;
  virtual const std::shared_ptr<Outbox>& Mail() const = 0;
  virtual void Remove(Connection* c) = 0;

 protected:
  ~SessionHost() = default;
};

// Our messages continue a system text after a colon, in lower case.
std::string ErrorText(const boost::system::error_code& ec);
// "host:port", brackets around an IPv6 host.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

// A session for an accepted socket: over TLS when the host's security has
// a TLS context source, else plain.
std::shared_ptr<Connection> NewSession(SessionHost& host, boost::asio::ip::tcp::socket socket);

}  // namespace kestrine::http
