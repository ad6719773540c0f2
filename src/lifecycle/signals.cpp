/*
 * Turns signals into ordinary calls: the handler writes the signal number as one byte to a pipe,
 * and HandleSignals reads it on a normal thread, where logging and callbacks are allowed.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "lifecycle/server.hpp"
#include "logging/log.hpp"

namespace kestrine::lifecycle {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  // Non-blocking: once a signal is pending, later ones are dropped.
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &b, 1);
  errno = saved;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    default: return "signal";
  }
}

}  // namespace

void SubscribeSignals() {
  // Makes a second call harmless: HandleSignals subscribes again after Run has done so.
  if (signalPipe[0] >= 0) return;
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
  // Only the write end; the read end still blocks, which is how HandleSignals waits.
  fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void HandleSignals(std::function<void()> callback, std::function<void()> reload) {
  SubscribeSignals();
  unsigned char b = 0;
  for (;;) {
    ssize_t n = read(signalPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;  // the pipe is gone: nothing will ever arrive
    logging::Infof("service received signal: {}", signalName(b));
    if (b != SIGHUP) break;
    if (reload) reload();
  }
  callback();
}

}  // namespace kestrine::lifecycle
