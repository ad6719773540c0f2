#include "webconfig/tls_context_provider.hpp"

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "logging/log.hpp"

namespace kestrine::webconfig {

namespace {

using Clock = std::chrono::steady_clock;

struct File {
  std::string_view key;
  const std::string* path;
};

std::array<File, 3> files(const TlsServerConfig& c) {
  return {File{"cert_file", &c.certFile}, File{"key_file", &c.keyFile}, File{"client_ca_file", &c.clientCaFile}};
}

}  // namespace

// Shared with the thread, so that it never outlives what it reads.
struct TlsContextProvider::State {
  struct Stamp {
    bool present = false;
    bool opensAtOnce = false;  // a regular file, or a directory (whose read fails)
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
      return present == o.present && opensAtOnce == o.opensAtOnce && dev == o.dev && ino == o.ino && size == o.size &&
             mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
             ctime.tv_nsec == o.ctime.tv_nsec;
    }
  };

  static std::vector<Stamp> stamps(const TlsServerConfig& c) {
    std::vector<Stamp> out;
    for (const File& f : files(c)) {
      Stamp s;
      struct stat st {};
      // Inline PEM texts have no file and never change.
      if (!f.path->empty() && ::stat(f.path->c_str(), &st) == 0) {
        s.present = true;
        s.opensAtOnce = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
      }
      out.push_back(s);
    }
    return out;
  }

  // Builds from files seen as `seen`: a FIFO, a device or a socket is
  // refused unopened, as opening a FIFO waits for a writer.
  static Result<TlsContextPtr> build(const TlsServerConfig& c, const std::vector<Stamp>& seen) {
    const auto all = files(c);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (seen[i].present && !seen[i].opensAtOnce) {
        return Error::New(fmt::format("tls_server_config: {} {}: not a regular file", all[i].key, *all[i].path));
      }
    }
    return BuildTlsContext(c);
  }

  explicit State(TlsServerConfig c) : config(std::move(c)) {}

  const TlsServerConfig config;
  std::mutex refreshing;  // one check at a time, so that an older build never lands last
  mutable std::mutex mu;  // guards what follows
  std::condition_variable wake;
  TlsContextPtr current;
  std::vector<Stamp> seen;  // the files as they were at the last attempt
  int reloads = 0;
  int failedReloads = 0;
  Clock::time_point lastCheck{};
  // The thread, until the provider goes: joined then unless it is inside a
  // check, where a file may hold it for good.
  std::thread watcher;
  bool checking = false;
  bool checkWanted = false;
  bool stopped = false;

  void refresh() {
    std::lock_guard one(refreshing);
    // Outside `mu`: the loop asking for the context never waits for a file.
    std::vector<Stamp> now = stamps(config);
    {
      std::lock_guard lock(mu);
      if (now == seen) return;
      seen = now;
    }
    Result<TlsContextPtr> context = build(config, now);
    std::lock_guard lock(mu);
    if (!context) {
      ++failedReloads;
      logging::Errorf("TLS certificate reload failed, keeping the previous certificate: {}", context.error());
      return;
    }
    ++reloads;
    current = std::move(*context);
    logging::Infof("TLS certificate reloaded from {}", config.certFile.empty() ? "inline PEM" : config.certFile);
  }

  static void watch(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      s->wake.wait(lock, [&] { return s->stopped || s->checkWanted; });
      if (s->stopped) return;
      s->checkWanted = false;
      s->checking = true;
      lock.unlock();
      s->refresh();
      lock.lock();
      s->checking = false;
    }
  }
};

Result<std::shared_ptr<TlsContextProvider>> TlsContextProvider::New(TlsServerConfig config) {
  auto state = std::make_shared<State>(std::move(config));
  // Stamps first: a file that changes while it is read is read again at the
  // next check rather than never.
  state->seen = State::stamps(state->config);
  Result<TlsContextPtr> context = State::build(state->config, state->seen);
  if (!context) return context.error();
  state->current = std::move(*context);
  state->lastCheck = Clock::now();
  return std::shared_ptr<TlsContextProvider>(new TlsContextProvider(std::move(state)));
}

TlsContextProvider::~TlsContextProvider() {
  std::thread idle;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    if (state_->checking) {
      // Perhaps stuck in a file: it must not hold up the process's exit.
      if (state_->watcher.joinable()) state_->watcher.detach();
    } else {
      idle = std::move(state_->watcher);
    }
  }
  state_->wake.notify_all();
  // Ends at once; waited for, so that nothing it holds outlives the provider.
  if (idle.joinable()) idle.join();
}

TlsContextPtr TlsContextProvider::Current() {
  bool wake = false;
  TlsContextPtr out;
  {
    std::lock_guard lock(state_->mu);
    out = state_->current;
    const Clock::time_point now = Clock::now();
    if (now - state_->lastCheck >= kCheckEvery) {
      state_->lastCheck = now;
      state_->checkWanted = true;
      wake = true;
      if (!state_->watcher.joinable()) {
        try {
          state_->watcher = std::thread([s = state_] { State::watch(s); });
        } catch (const std::system_error&) {
          state_->checkWanted = false;  // none to be had: the next handshake tries again
        }
      }
    }
  }
  if (wake) state_->wake.notify_one();
  return out;
}

void TlsContextProvider::Refresh() { state_->refresh(); }

int TlsContextProvider::Reloads() const {
  std::lock_guard lock(state_->mu);
  return state_->reloads;
}

int TlsContextProvider::FailedReloads() const {
  std::lock_guard lock(state_->mu);
  return state_->failedReloads;
}

}  // namespace kestrine::webconfig
