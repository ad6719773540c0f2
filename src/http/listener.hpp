#pragma once

// The server's event loop and what it does beside the sessions: accepting,
// the connection cap, the worker pool and shutdown. Each session keeps its
// own deadlines. Loop thread only, except where a member says otherwise: the
// loop runs on the thread that calls ListenAndServe, from its start to the
// end of a shutdown, which it also runs.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/connection.hpp"
#include "http/http_server.hpp"
#include "http/listen_address.hpp"
#include "http/worker_pool.hpp"

namespace kestrine::http {

class Listener final : public SessionHost {
 public:
  Listener(std::string address, std::shared_ptr<Router> router, ServerLimits limits, ServerSecurity security);
  ~Listener();

  // HttpServer's calls, from any thread but the loop's.
  void AdoptListener(int fd);
  kestrine::Error ListenAndServe();
  kestrine::Error Shutdown(util::Duration timeout);
  int Port() const { return port_.load(); }
  void Post(std::function<void()> fn) { outbox_->Post(std::move(fn)); }
  void SetSecurity(ServerSecurity security);

  // SessionHost.
  std::shared_ptr<const ServerSecurity> Security() const override;
  boost::asio::io_context& Io() override { return io_; }
  const ServerLimits& Limits() const override { return limits_; }
  const std::shared_ptr<Router>& Routes() const override { return router_; }
  bool ShuttingDown() const override { return shuttingDown_.load(); }
  WorkerPool& Workers() override { return workers_; }
  CheckQueue& Checkers() override { return checkers_; }
  const std::shared_ptr<Outbox>& Mail() const override { return outbox_; }
  void Remove(Connection* c) override;

 private:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  kestrine::Error listen(const ListenAddress& addr);
  kestrine::Error adopt();
  void bound();
  void doAccept();
  void onAccept(error_code ec, tcp::socket socket);
  void makeRoom();
  void fail(kestrine::Error err);
  void beginShutdown();
  kestrine::Error drain(Clock::time_point deadline);
  void ended(const kestrine::Error& shutdownResult);
  bool busy(Clock::time_point now) const;
  void closeStale(Clock::time_point now);
  std::vector<std::shared_ptr<Connection>> all() const;

  const std::string address_;
  const std::shared_ptr<Router> router_;
  const ServerLimits limits_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int> port_{0};

  mutable std::mutex securityMu_;
  std::shared_ptr<const ServerSecurity> security_;  // for requests from now on

  enum class Phase { kIdle, kRunning, kEnded };
  std::mutex mu_;  // guards the three fields below
  Phase phase_ = Phase::kIdle;
  int listenFd_ = -1;
  // Shutdown callers waiting for the loop to finish the shutdown.
  std::vector<std::promise<kestrine::Error>> shutdownWaiters_;

  // Loop thread only. Declared before the loop: the connections' sockets
  // must go before it.
  kestrine::Error acceptError_;
  std::optional<Clock::time_point> drainBy_;  // set once a shutdown is asked
  std::unordered_map<Connection*, std::shared_ptr<Connection>> sessions_;
  std::size_t maxConns_ = limits_.maxConnections;
  bool atCap_ = false;
  Clock::time_point lastCapWarning_{};

  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>(io_);
  tcp::acceptor acceptor_{io_};
  boost::asio::steady_timer acceptDelay_{io_};
  Clock::duration acceptBackoff_{0};
  std::string boundText_;
  WorkerPool workers_;
  CheckQueue checkers_;
};

}  // namespace kestrine::http
