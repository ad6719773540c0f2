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
#include "http/http_server.hpp"
#include "http/worker_pool.hpp"

namespace kestrine::http {

using Clock = std::chrono::steady_clock;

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

// kNew: connected, nothing sent yet; kIdle: kept alive between requests;
// kReading: a request has begun; kActive: being answered; kWriting: its
// reply waits for the client to take it.
enum class ConnState { kNew, kIdle, kReading, kActive, kWriting, kClosed };

// One connection as the listener sees it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual void Close() = 0;

  ConnState State() const { return state_; }
  // Since when it has done nothing for its client: its connect or the end
  // of its last reply while idle, the start of its header while reading,
  // its last progress while writing.
  Clock::time_point Since() const { return since_; }
  Clock::time_point Born() const { return born_; }
  // While a worker has its request: when the reply is due, else max().
  Clock::time_point Due() const { return due_; }
  // The reply is due and the worker has given none: answer without it.
  virtual void Overdue() = 0;

 protected:
  ConnState state_ = ConnState::kNew;
  const Clock::time_point born_ = Clock::now();
  Clock::time_point since_ = born_;
  Clock::time_point due_ = Clock::time_point::max();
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
  // Checks the header, write and reply deadlines no later than `due`.
  virtual void WatchBy(Clock::time_point due) = 0;
  // `due` has been met: the check set for it is not needed.
  virtual void Unwatch(Clock::time_point due) = 0;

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
