#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "config/input_file.hpp"
#include "lifecycle/server.hpp"
#include "lifecycle/service_manager.hpp"
#include "logging/log.hpp"
#include "volume/list_change.hpp"
#include "volume/repeated_entries.hpp"
#include "volume/volume_list.hpp"
#include "volume/volume_metrics.hpp"

namespace kestrine::lifecycle {

namespace {

const kestrine::Error errAbandoned = kestrine::Error::New("the service is stopping");

// What start-up serves as it is, a reload refuses: a list that would fail
// every scrape, or none at all where a half-written file or a misspelt key
// would remove every volume.
kestrine::Error refuse(const std::string& path, volume::Listing listed, const volume::VolumeOpts& opts) {
  switch (listed) {
    case volume::Listing::kNoDocument:
      return kestrine::Error::New(fmt::format("volume list {}: the file is empty", path));
    case volume::Listing::kNoKey:
      return kestrine::Error::New(fmt::format("volume list {}: no monitor_volumes key", path));
    case volume::Listing::kListed:
      break;
  }
  if (std::vector<volume::VolumeOption> repeated = volume::RepeatedEntries(opts); !repeated.empty()) {
    return kestrine::Error::New(fmt::format("volume list {}: the entry name={:?} path={:?} is listed twice, which "
                                            "fails every scrape",
                                            path, repeated.front().Name, repeated.front().Path));
  }
  return {};
}

}  // namespace

kestrine::Error Server::Reload() {
  if (manager) manager->Reloading();
  kestrine::Error err = reload();
  if (err.Is(errAbandoned)) return err;  // the stop has begun and says so itself
  if (err) {
    logging::Errorf("Reload failed, still serving the previous configuration: {}", err);
    reloadStatus->Failed();
  } else {
    reloadStatus->Succeeded();
  }
  // Said only before STOPPING=1: READY=1 after it would tell systemd the service runs on.
  if (manager) manager->Reloaded(err);
  return err;
}

kestrine::Error Server::reload() {
  // A FIFO, a device or a directory where a file was fails the reload
  // instead of holding its thread.
  config::RegularFilesOnly regular;
  // Everything is read and checked before anything is switched, so that a
  // fault anywhere leaves the last good state whole.
  volume::VolumeConfig cfg;
  if (kestrine::Error err = volume::LoadConfig(volume::volumeListPath, cfg)) return err;
  const volume::Listing listed = cfg.Listed;
  Result<std::shared_ptr<volume::VolumeCollector>> collector = volume::VolumeCollectorFor(std::move(cfg));
  if (!collector) return collector.error();
  const volume::VolumeOpts& opts = (*collector)->Options();
  if (kestrine::Error err = refuse(volume::volumeListPath, listed, opts)) return err;
  const bool noVolumes = opts.Volume.empty();
  std::optional<http::ServerSecurity> security;
  if (const std::string& path = CommonConfig.WebConfigFile; !path.empty()) {
    Result<http::ServerSecurity> loaded = loadServerSecurity(path, server->Security().get());
    if (!loaded) return loaded.error();
    security = std::move(*loaded);
  }

  std::shared_ptr<volume::VolumeCollector> served;
  if (volumes) {
    if (auto all = volume::VolumeCollectors(*volumes); !all.empty()) served = all.front();
  }
  const volume::ListChange change =
      served ? volume::CompareLists(*served, **collector) : volume::ListChange{{}, {}, true};
  kestrine::Error replaced;
  const bool applied = reloads.Apply([&] {
    // An unchanged list keeps its collector, and with it the calls in
    // flight on a hung volume, rather than starting them again.
    if (!change.None()) {
      std::shared_ptr<volume::Registry> next = volume::NewRegistry();
      next->Register(std::move(*collector));
      replaced = promReg->Replace(volumes, next);
      if (replaced) return;
      volumes = std::move(next);
    }
    if (security) server->SetSecurity(std::move(*security));
  });
  if (!applied) return errAbandoned;
  if (replaced) return replaced;
  if (noVolumes && !change.None()) {
    logging::Warnf("The volume list {} names no volume: every volume is removed from the scrapes",
                   volume::volumeListPath);
  }
  logging::Infof("Reloaded the configuration: {}{}", volume::DescribeChange(change),
                 security ? ", web configuration read again" : "");
  return {};
}

}  // namespace kestrine::lifecycle
