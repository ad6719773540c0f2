// kestrine: reports how full the configured volumes are, for Prometheus.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "cli/parse.hpp"
#include "lifecycle/server.hpp"
#include "volume/fs_type_names.hpp"
#include "volume/registry.hpp"
#include "volume/volume_metrics.hpp"

#ifndef KESTRINE_VERSION
#define KESTRINE_VERSION "1.0.0"
#endif

namespace {
// Stalled clients each hold a descriptor; allow as many as the system lets us.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Worker threads may still be blocked in statfs on a dead mount; ending
// the process must not wait for them.
[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
}  // namespace

int main(int argc, char** argv) {
  using namespace kestrine;
  // A closed standard output or error (a pipe whose reader left) must make
  // those writes fail, not end the process; the sockets send without signals.
  ::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();

  // Start-up initialisers, in their fixed order.
  volume::InitFsTypeNames();
  cli::InitScrapeOptions();
  cli::InitConfigOption();
  volume::InitDefaultRegistry();
  volume::initVolumeMetrics();
  cli::InitRateLimitOptions();

  if (kestrine::Error err = lifecycle::Run("kestrine", KESTRINE_VERSION, argc, argv)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    exitNow(1);
  }
  exitNow(0);
}
