#pragma once

// Hands out the TLS context for each new handshake and builds a new one
// when the certificate, key or client CA file has changed on disk, so that
// a renewed pair takes effect without a restart. Checked when asked, at a
// handshake: no timer, no thread.

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "util/error.hpp"
#include "webconfig/tls_context.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

class TlsContextProvider {
 public:
  // Builds the first context; its error stops start-up.
  static Result<std::shared_ptr<TlsContextProvider>> New(TlsServerConfig config);

  // The context for a new connection. A file whose inode, size or
  // modification time changed since the last attempt causes a rebuild; when
  // that fails, the reason is logged at error level, the previous context
  // stays in use, and the next attempt waits for the files to change again.
  // Thread-safe; a few stat calls when nothing changed.
  TlsContextPtr Current();

  // How many times a changed file led to a new context, and to a failure.
  int Reloads() const;
  int FailedReloads() const;

 private:
  struct Stamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const;
  };

  explicit TlsContextProvider(TlsServerConfig config) : config_(std::move(config)) {}
  std::vector<Stamp> stamps() const;

  const TlsServerConfig config_;
  mutable std::mutex mu_;
  TlsContextPtr current_;
  std::vector<Stamp> seen_;  // the files as they were at the last attempt
  int reloads_ = 0;
  int failedReloads_ = 0;
};

}  // namespace kestrine::webconfig
