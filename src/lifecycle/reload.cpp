#include <memory>
#include <optional>
#include <utility>

#include "lifecycle/server.hpp"
#include "lifecycle/service_manager.hpp"
#include "logging/log.hpp"
#include "volume/list_change.hpp"
#include "volume/repeated_entries.hpp"
#include "volume/volume_list.hpp"
#include "volume/volume_metrics.hpp"

namespace kestrine::lifecycle {

kestrine::Error Server::Reload() {
  if (manager) manager->Reloading();
  kestrine::Error err = reload();
  if (err) logging::Errorf("Reload failed, still serving the previous configuration: {}", err);
  if (manager) manager->Reloaded();
  return err;
}

kestrine::Error Server::reload() {
  // Everything is read and checked before anything is switched, so that a
  // fault anywhere leaves the last good state whole.
  Result<std::shared_ptr<volume::VolumeCollector>> collector = volume::LoadVolumeCollector(volume::volumeListPath);
  if (!collector) return collector.error();
  std::optional<http::ServerSecurity> security;
  if (const std::string& path = CommonConfig.WebConfigFile; !path.empty()) {
    Result<http::ServerSecurity> loaded = loadServerSecurity(path, server->Security().get());
    if (!loaded) return loaded.error();
    security = std::move(*loaded);
  }

  volume::WarnRepeatedEntries(volume::RepeatedEntries((*collector)->Options()));
  std::shared_ptr<volume::VolumeCollector> served;
  if (volumes) {
    if (auto all = volume::VolumeCollectors(*volumes); !all.empty()) served = all.front();
  }
  const volume::ListChange change =
      served ? volume::CompareLists(*served, **collector) : volume::ListChange{{}, {}, true};
  // An unchanged list keeps its collector, and with it the calls in flight
  // on a hung volume, rather than starting them again.
  if (!change.None()) {
    std::shared_ptr<volume::Registry> next = volume::NewRegistry();
    next->Register(std::move(*collector));
    if (kestrine::Error err = promReg->Replace(volumes, next)) return err;
    volumes = std::move(next);
  }
  if (security) server->SetSecurity(std::move(*security));
  logging::Infof("Reloaded the configuration: {}{}", volume::DescribeChange(change),
                 security ? ", web configuration read again" : "");
  return {};
}

}  // namespace kestrine::lifecycle
