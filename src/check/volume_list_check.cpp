/*
 * Takes a volume list through parsing, decoding and probing, and reports what goes wrong at each
 * stage. CheckVolumeList returns at the first stage that leaves nothing for the next, so
 * checkEntries sees only a list that was decoded. There the parsed tree supplies the line numbers
 * and the decoded configuration the values, matched by position.
 */
#include "check/volume_list_check.hpp"

#include <map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "check/decode_findings.hpp"
#include "check/parsed_file.hpp"
#include "check/volume_paths.hpp"
#include "config/yaml/decoder.hpp"
#include "volume/volume_list.hpp"

namespace kestrine::check {

namespace yaml = config::yaml;

namespace {

constexpr std::string_view kRefused = ": kestrine does not start with it, and a reload keeps the previous list";

// The line of each entry of monitor_volumes, when the file's sequence maps
// one to one onto the decoded entries; else the key's line for each.
std::vector<int> entryLines(const yaml::Document& doc, std::size_t entries) {
  const int keyLine = KeyLine(doc, {"monitor_volumes"});
  std::vector<int> lines(entries, keyLine);
  const yaml::Node* list = FindValue(doc, {"monitor_volumes"});
  // Pairing by position would name wrong lines if the counts differ, so then each entry keeps the
  // key's line, which is 0 when the key is missing.
  if (list == nullptr || list->kind != yaml::NodeKind::Sequence || list->children.size() != entries) return lines;
  // Reads the element without following an alias, so an aliased entry keeps the line of its own
  // place in the list.
  for (std::size_t i = 0; i < entries; ++i) lines[i] = doc.at(list->children[i]).line;
  return lines;
}

void checkEntries(const ParsedFile& file, const volume::VolumeConfig& cfg, const VolumeListCheck& options,
                  Report& report) {
  // Needs a document in `file`; CheckVolumeList has returned before this when there is none.
  const std::vector<int> lines = entryLines(*file.doc, cfg.MonitorVolumes.size());
  std::map<std::pair<std::string, std::string>, int> first;
  std::vector<PathToProbe> probe;
  // The entry index behind each element of `probe`. If the second of three entries has no path,
  // this holds {0, 2}, and failures[1] belongs to entry 2.
  std::vector<std::size_t> probed;
  for (std::size_t i = 0; i < cfg.MonitorVolumes.size(); ++i) {
    const volume::VolumeEntry& e = cfg.MonitorVolumes[i];
    if (e.Name.empty()) {
      report.Warn(file.path, lines[i], fmt::format("an entry without name: path {:?} is served with name=\"\"", e.Path));
    }
    if (e.Path.empty()) {
      report.Warn(file.path, lines[i],
                  fmt::format("an entry without path: {:?} always reads as a failed volume", e.Name));
    }
    // try_emplace leaves an existing element alone, so a third copy also names the line of the
    // first. Name and path must both match: one path under two names is no repeat.
    auto [at, added] = first.try_emplace({e.Name, e.Path}, lines[i]);
    if (!added) {
      report.Refuse(file.path, lines[i],
                    fmt::format("repeats the entry name={:?} path={:?} of line {}: every scrape fails while both are "
                                "listed, and a reload keeps the previous list",
                                e.Name, e.Path, at->second));
      // A repeat is not queued for probing; its path, if it has one, went in with the first entry.
      continue;
    }
    if (!e.Path.empty()) {
      probe.push_back({e.Path, e.MountPoint});
      probed.push_back(i);
    }
  }
  const std::vector<std::string> failures = ProbePaths(probe, options.probes, options.probeLimit);
  for (std::size_t k = 0; k < failures.size(); ++k) {
    if (failures[k].empty()) continue;
    const volume::VolumeEntry& e = cfg.MonitorVolumes[probed[k]];
    report.Warn(file.path, lines[probed[k]],
                fmt::format("path {:?} of {:?}: {}; it reads as a failed volume now", e.Path, e.Name, failures[k]));
  }
}

}  // namespace

void CheckVolumeList(const std::string& path, const VolumeListCheck& options, Report& report) {
  std::optional<ParsedFile> file = ReadYamlFile(path, Severity::Error, kRefused, report);
  if (!file) return;
  // Runs before decoding, so mistyped keys are reported even when a value elsewhere makes the
  // decoding fail.
  ReportUnknownKeys(*file, report);
  if (!file->doc) {
    report.Refuse(path, 0, "holds no document: kestrine starts with no volumes, and a reload keeps the previous list");
    return;
  }
  volume::VolumeConfig cfg;
  // Decodes from the text again, not from the parsed tree, and splits the error so that each
  // mismatch is refused on its own line.
  if (Error err = yaml::unmarshal(file->text, volume::VolumeListSchema(), cfg)) {
    for (Problem& p : SplitDecodeError(err.Message())) report.Refuse(path, p.line, p.text + std::string(kRefused));
    return;
  }
  // An empty MonitorVolumes does not tell whether the file listed any, so ListingOf decides.
  // Anything but kListed is refused here, while a listed but empty sequence only gets the warning
  // below.
  if (volume::ListingOf(file->text) != volume::Listing::kListed) {
    report.Refuse(path, 0,
                  "no monitor_volumes: kestrine serves no volumes from this file, and a reload keeps the previous list");
    return;
  }
  if (cfg.MonitorVolumes.empty()) report.Warn(path, KeyLine(*file->doc, {"monitor_volumes"}), "monitor_volumes lists no volume");
  checkEntries(*file, cfg, options, report);
}

}  // namespace kestrine::check
