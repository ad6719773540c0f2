#include <cstdio>
#include <cstdlib>

#include "exposition/metrics_registry.hpp"
#include "volume/registry.hpp"

namespace kestrine::volume {

void RegisterPrometheus(exposition::MetricsRegistry& promReg) {
  InitDefaultRegistry();
  RegisterPrometheus(promReg, defaultRegistry);
}

void RegisterPrometheus(exposition::MetricsRegistry& promReg, std::shared_ptr<Registry> registry) {
  if (!registry) registry = NewRegistry();
  // The registry declares no descriptors, so only a wiring mistake (such
  // as registering it twice) can make the metrics registry refuse it.
  if (kestrine::Error err = promReg.Register(std::move(registry))) {
    std::fprintf(stderr, "register exporter registry: %s\n", err.Message().c_str());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace kestrine::volume
