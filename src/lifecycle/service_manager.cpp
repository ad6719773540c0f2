#include "lifecycle/service_manager.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "systemd/notify.hpp"
#include "util/throttle.hpp"

namespace kestrine::lifecycle {

namespace {

// A manager that stops reading fails every ping: a few lines a minute say so.
constexpr int kNotifyFailuresPerSecond = 1;
constexpr int kNotifyFailuresBurst = 3;

void send(const std::string& socket, std::string_view state) {
  kestrine::Error err = systemd::Notify(socket, state);
  if (!err) return;
  static util::Throttle throttle(kNotifyFailuresPerSecond, kNotifyFailuresBurst);
  std::int64_t skipped = 0;
  if (!throttle.Allow(skipped)) return;
  logging::Warnf("{}{}", err, util::Throttle::Skipped(skipped));
}

// The state is one line of the protocol: an error's own line ends would
// start other fields.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

ServiceManager::ServiceManager(const systemd::Getenv& env, pid_t pid)
    : socket_(systemd::NotifySocket(env)),
      watchdog_(systemd::WatchdogInterval(env, pid)),
      listenFds_(systemd::ListenFds(env, pid)) {}

ServiceManager::~ServiceManager() { Stopping(); }

void ServiceManager::Attach(http::HttpServer& server) {
  for (int fd : listenFds_) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!listenFds_.empty()) {
    server.AdoptListener(listenFds_.front());
    dropExtraSockets();
  }
  if (socket_.empty()) return;
  server.Post([this] { notify("READY=1"); });
  if (!watchdog_) return;
  if (*watchdog_ < systemd::kMinWatchdogInterval) {
    const auto least = systemd::kMinWatchdogInterval.count();
    logging::Warnf("WATCHDOG_USEC={} is below {}ms: the watchdog is pinged as for {}ms", watchdog_->count(), least,
                   least);
    watchdog_ = systemd::kMinWatchdogInterval;
  }
  thread_ = std::thread([this, &server] { watch(server); });
}

// Only the first socket is served. The others are shut down as well as
// closed: the service manager keeps its own copies, and a socket still
// listening there would take connections that nobody ever accepts.
void ServiceManager::dropExtraSockets() {
  if (listenFds_.size() < 2) return;
  std::vector<std::string> dropped;
  for (std::size_t i = 1; i < listenFds_.size(); ++i) {
    dropped.push_back(std::to_string(listenFds_[i]));
    ::shutdown(listenFds_[i], SHUT_RDWR);
    ::close(listenFds_[i]);
  }
  logging::Warnf("systemd passed {} sockets; only descriptor {} is served, and {} {} shut down and closed",
                 listenFds_.size(), listenFds_.front(), fmt::join(dropped, ", "),
                 dropped.size() == 1 ? "is" : "are");
  listenFds_.resize(1);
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
  // Held while sending: after STOPPING=1 nothing may say the service reloads or runs on.
  std::lock_guard lock(mu_);
  if (stop_) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  notify(fmt::format("RELOADING=1\nMONOTONIC_USEC={}", usec));
}

void ServiceManager::Reloaded(const kestrine::Error& err) {
  if (socket_.empty()) return;
  std::lock_guard lock(mu_);
  if (stop_) return;
  // An empty STATUS= clears what a refused reload left there.
  notify(err ? fmt::format("READY=1\nSTATUS=Reload failed, still serving the previous configuration: {}",
                           oneLine(err.Message()))
             : std::string("READY=1\nSTATUS="));
}

void ServiceManager::notify(std::string_view state) const { send(socket_, state); }

void ServiceManager::watch(http::HttpServer& server) {
  // Twice an interval, so one late ping does not cost the service its life.
  const auto every = *watchdog_ / 2;
  // A ping still queued means the loop has not turned since: no second one.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  std::unique_lock lock(mu_);
  while (!cv_.wait_for(lock, every, [this] { return stop_; })) {
    if (pending->exchange(true)) continue;
    server.Post([socket = socket_, pending] {
      send(socket, "WATCHDOG=1");
      pending->store(false);
    });
  }
}

}  // namespace kestrine::lifecycle
