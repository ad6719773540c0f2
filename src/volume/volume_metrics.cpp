/*
 * Turns the volume list on disk into one registered collector at start-up. Control runs as a
 * chain: the default registry is created, the list is read and decoded into a VolumeConfig, its
 * entries become shared options, and the finished collector is registered as the last step, so a
 * load error leaves the registry untouched. That error is passed up as a value until the
 * initialiser, which prints it and ends the process.
 */
#include "volume/volume_metrics.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "volume/volume_collector.hpp"
#include "volume/volume_list.hpp"

namespace kestrine::volume {

Result<std::shared_ptr<VolumeCollector>> LoadVolumeCollector(const std::string& path, VolumeProbes probes) {
  VolumeConfig cfg;
  if (auto err = LoadConfig(path, cfg)) return err;
  return VolumeCollectorFor(std::move(cfg), std::move(probes));
}

Result<std::shared_ptr<VolumeCollector>> VolumeCollectorFor(VolumeConfig cfg, VolumeProbes probes) {
  VolumeOpts opts;
  opts.Volume.reserve(cfg.MonitorVolumes.size());
  for (auto& entry : cfg.MonitorVolumes) {
    // The strings are moved out of cfg, which this function owns by value; the order of the
    // entries and any duplicates are kept.
    opts.Volume.push_back(std::make_shared<VolumeOption>(
        VolumeOption{std::move(entry.Name), std::move(entry.Path), entry.MountPoint}));
  }
  opts.Details = cfg.VolumeDetails;
  return NewVolumeCollector(std::move(opts), std::move(probes), cfg.VolumeTimeout);
}

kestrine::Error loadVolumeMetrics(Registry& registry, const std::string& path, VolumeProbes probes) {
  Result<std::shared_ptr<VolumeCollector>> collector = LoadVolumeCollector(path, std::move(probes));
  if (!collector) return collector.error();
  registry.Register(std::move(*collector));
  return {};
}

void initVolumeMetrics(Registry& registry, const std::string& path) {
  if (auto err = loadVolumeMetrics(registry, path)) {
    // Nothing is listening and the logger is not set up yet: stderr only.
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::fflush(stderr);
    std::exit(2);
  }
}

void initVolumeMetrics() {
  // Must come first, since the next line dereferences defaultRegistry.
  InitDefaultRegistry();
  initVolumeMetrics(*defaultRegistry, volumeListPath);
}

}  // namespace kestrine::volume
