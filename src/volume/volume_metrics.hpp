#pragma once

// Start-up: read the volume list and register one VolumeCollector for it.

#include <string>

#include <memory>

#include "util/error.hpp"
#include "volume/registry.hpp"
#include "volume/volume_list.hpp"
#include "volume/volume_collector.hpp"
#include "volume/volume_stats.hpp"

namespace kestrine::volume {

// The collector for the list at `path`, built but registered nowhere.
Result<std::shared_ptr<VolumeCollector>> LoadVolumeCollector(const std::string& path, VolumeProbes probes = {});

// The collector for a list already read.
Result<std::shared_ptr<VolumeCollector>> VolumeCollectorFor(VolumeConfig cfg, VolumeProbes probes = {});

// Loads the list at `path` and registers a collector for its entries, in
// order and unvalidated. Returns the loader's error and registers nothing.
kestrine::Error loadVolumeMetrics(Registry& registry, const std::string& path, VolumeProbes probes = {});

// As loadVolumeMetrics, but an error is fatal: its message and a line end go
// to stderr and the process exits with status 2.
void initVolumeMetrics(Registry& registry, const std::string& path);

// The start-up initialiser: the list at volumeListPath into defaultRegistry.
// Runs after InitDefaultRegistry and before the command line is read.
void initVolumeMetrics();

}  // namespace kestrine::volume
