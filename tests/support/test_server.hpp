#pragma once

// An HttpServer serving on a thread of its own, on a loopback port the
// system picks: the in-process server of the tests that link the HTTP
// library.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http/http_server.hpp"

namespace kestrine::support {

class TestServer {
 public:
  // Returns once the server listens, or ListenAndServe has already failed
  // (port() is then 0).
  explicit TestServer(std::shared_ptr<http::Router> router, http::ServerLimits limits = {},
                      http::ServerSecurity security = {}, std::string address = "127.0.0.1:0");
  // Shuts down with a deadline of a second; a server whose handler is still
  // stuck after that is left to its thread.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  http::HttpServer& server() { return *server_; }
  int port() const { return server_->Port(); }
  // What ListenAndServe returned, once it has (waits up to `timeout`).
  std::optional<kestrine::Error> Result(std::chrono::milliseconds timeout);
  // Destroys the server now (the test goes on without it); false when
  // ListenAndServe did not return.
  bool Destroy();

 private:
  std::unique_ptr<http::HttpServer> server_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<kestrine::Error> result_;
};

}  // namespace kestrine::support
