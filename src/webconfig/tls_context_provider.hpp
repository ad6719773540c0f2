#pragma once

// Hands out the TLS context for each new connection and builds a new one
// when the certificate, key or client CA file has changed on disk, so that
// a renewed pair takes effect without a restart. The files are looked at on
// a thread of the provider's own, woken by handshakes at most once a
// second: the event loop that asks for the context never touches a file,
// and a file that blocks (a FIFO, a hung mount) holds only that thread.

#include <chrono>
#include <memory>

#include "http/tls_context_source.hpp"
#include "util/error.hpp"
#include "webconfig/tls_context.hpp"
#include "webconfig/web_config.hpp"

namespace kestrine::webconfig {

class TlsContextProvider final : public http::TlsContextSource {
 public:
  // Handshakes wake the check of the files at most this often.
  static constexpr std::chrono::milliseconds kCheckEvery{1000};

  // Builds the first context on the calling thread; its error stops
  // start-up or refuses the reload.
  static Result<std::shared_ptr<TlsContextProvider>> New(TlsServerConfig config);
  // Its thread ends soon after; one stuck in a file is left behind.
  ~TlsContextProvider() override;
  TlsContextProvider(const TlsContextProvider&) = delete;
  TlsContextProvider& operator=(const TlsContextProvider&) = delete;

  // The last context built, at once. Wakes the check of the files when the
  // last one is kCheckEvery old: a renewal is served from the handshakes
  // after it. Thread-safe.
  TlsContextPtr Current() override;

  // Checks the files on the calling thread. A file whose inode, size or
  // times changed since the last attempt causes a rebuild; when that fails
  // (a FIFO, a device or a socket fails unread), the reason is logged
  // at error level, the previous context stays in use, and the next
  // attempt waits for the files to change again.
  void Refresh();

  // How many times a changed file led to a new context, and to a failure.
  int Reloads() const;
  int FailedReloads() const;

 private:
  struct State;
  explicit TlsContextProvider(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrine::webconfig
