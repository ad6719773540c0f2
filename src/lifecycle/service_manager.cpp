#include "lifecycle/service_manager.hpp"

#include <fcntl.h>
#include <time.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "systemd/notify.hpp"

namespace kestrine::lifecycle {

ServiceManager::ServiceManager(const systemd::Getenv& env, pid_t pid)
    : socket_(systemd::NotifySocket(env)),
      watchdog_(systemd::WatchdogInterval(env, pid)),
      listenFds_(systemd::ListenFds(env, pid)) {}

ServiceManager::~ServiceManager() { Stopping(); }

void ServiceManager::Attach(http::HttpServer& server) {
  for (int fd : listenFds_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!listenFds_.empty()) {
    if (listenFds_.size() > 1) {
      logging::Warnf("systemd passed {} sockets; only the first is served", listenFds_.size());
    }
    server.AdoptListener(listenFds_.front());
  }
  if (socket_.empty()) return;
  server.Post([this] { notify("READY=1"); });
  if (watchdog_) thread_ = std::thread([this, &server] { watch(server); });
}

void ServiceManager::Stopping() {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!socket_.empty()) notify("STOPPING=1");
}

void ServiceManager::Reloading() {
  if (socket_.empty()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  notify(fmt::format("RELOADING=1\nMONOTONIC_USEC={}", usec));
}

void ServiceManager::Reloaded() {
  if (!socket_.empty()) notify("READY=1");
}

void ServiceManager::notify(std::string_view state) const {
  if (kestrine::Error err = systemd::Notify(socket_, state)) logging::Warnf("{}", err);
}

void ServiceManager::watch(http::HttpServer& server) {
  // Twice an interval, so one late ping does not cost the service its life.
  const auto every = *watchdog_ / 2;
  // A ping still queued means the loop has not turned since: no second one.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, every, [this] { return stop_; })) {
    if (pending->exchange(true)) continue;
    server.Post([socket = socket_, pending] {
      if (kestrine::Error err = systemd::Notify(socket, "WATCHDOG=1")) logging::Warnf("{}", err);
      pending->store(false);
    });
  }
}

}  // namespace kestrine::lifecycle
