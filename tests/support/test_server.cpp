/*
 * Runs the server on its own thread and hands what ListenAndServe returned back through result_,
 * guarded by mu_ and signalled on cv_.
 */
#include "support/test_server.hpp"

#include "support/wait.hpp"

namespace kestrine::support {

using namespace std::chrono_literals;

TestServer::TestServer(std::shared_ptr<http::Router> router, http::ServerLimits limits, http::ServerSecurity security,
                       std::string address)
    : server_(std::make_unique<http::HttpServer>(std::move(address), std::move(router), limits, std::move(security))) {
  thread_ = std::thread([this] {
    auto err = server_->ListenAndServe();
    std::lock_guard lock(mu_);
    result_ = err;
    cv_.notify_all();
  });
  // Port 0 alone cannot tell "not listening yet" from "failed", so the result is polled too; a
  // failed start then ends the wait early.
  Eventually([&] { return server_->Port() != 0 || Result(0ms); }, 5s, 1ms);
}

TestServer::~TestServer() {
  if (server_) server_->Shutdown(util::Duration::Seconds(1));
  if (!thread_.joinable()) return;
  if (Result(5s)) {
    thread_.join();
  } else {
    thread_.detach();
    (void)server_.release();  // still serving: the thread keeps using it
  }
}

std::optional<kestrine::Error> TestServer::Result(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return result_.has_value(); });
  return result_;
}

bool TestServer::Destroy() {
  server_->Shutdown(util::Duration::Seconds(0));
  if (!Result(5s)) return false;
  thread_.join();
  // Only after the join, when the thread no longer uses the server. The destructor then finds
  // neither a server nor a thread to join.
  server_.reset();
  return true;
}

}  // namespace kestrine::support
