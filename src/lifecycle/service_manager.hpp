#pragma once

// What the service does for systemd when systemd started it: serve the
// first listening socket it passed, say when the listener is ready and when the
// service stops, and ping the watchdog from the event loop, so that a loop
// that no longer turns is not pinged. Outside systemd (none of its
// variables set) it does nothing: no thread, no timer.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.hpp"
#include "systemd/environment.hpp"
#include "util/error.hpp"

namespace kestrine::lifecycle {

class ServiceManager {
 public:
  ServiceManager(const systemd::Getenv& env, pid_t pid);
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Before ListenAndServe: adopts the first passed socket (shuts the others
  // down, with a warning), queues READY=1 for the loop's start (the listener
  // is bound by then) and starts the watchdog, pinged twice an interval of
  // at least systemd::kMinWatchdogInterval.
  void Attach(http::HttpServer& server);
  // When the stop begins: STOPPING=1, and the watchdog ends.
  void Stopping();
  // Around a reload: RELOADING=1 with the monotonic time, then READY=1,
  // with STATUS= saying why when `err` refused the reload.
  void Reloading();
  void Reloaded(const kestrine::Error& err);

 private:
  void notify(std::string_view state) const;
  void watch(http::HttpServer& server);
  void dropExtraSockets();

  std::string socket_;
  std::optional<std::chrono::microseconds> watchdog_;
  std::vector<int> listenFds_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kestrine::lifecycle
