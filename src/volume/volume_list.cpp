/*
 * Loads the volume configuration from a YAML file. LoadConfig decodes the text through the schema,
 * then parses it again to record whether monitor_volumes was written at all, which an empty
 * decoded list can't tell.
 */
#include "volume/volume_list.hpp"

#include <optional>
#include <string_view>

#include "config/input_file.hpp"
#include "config/yaml/decoder.hpp"
#include "config/yaml/node_tree.hpp"
#include "config/yaml/scalar.hpp"

namespace kestrine::volume {

const config::yaml::Schema<VolumeConfig>& VolumeListSchema() {
  // Built on the first call and shared by all later ones.
  static const config::yaml::Schema<VolumeConfig> schema = [] {
    config::yaml::Schema<VolumeEntry> entry("config.VolumeEntry");
    entry.field("name", &VolumeEntry::Name)
        .field("path", &VolumeEntry::Path)
        .field("mount_point", &VolumeEntry::MountPoint);
    config::yaml::Schema<VolumeConfig> s("config.VolumeConfig");
    s.field("monitor_volumes", &VolumeConfig::MonitorVolumes, entry, "[]config.VolumeEntry");
    s.field("volume_timeout", &VolumeConfig::VolumeTimeout);
    s.field("volume_details", &VolumeConfig::VolumeDetails);
    return s;
  }();
  return schema;
}

namespace {

using config::yaml::Document;
using config::yaml::NodeId;
using config::yaml::NodeKind;

// Follows an alias to the node it stands for; other nodes come back unchanged.
NodeId resolve(const Document& doc, NodeId id) {
  return doc.at(id).kind == NodeKind::Alias ? doc.at(id).target : id;
}

// Whether the mapping at `id` has `key`, itself or through a merge key.
bool hasKey(const Document& doc, NodeId id, std::string_view key, int depth = 0) {
  const config::yaml::Node& map = doc.at(resolve(doc, id));
  // The depth limit ends the recursion even if merges lead back to an enclosing mapping.
  if (map.kind != NodeKind::Mapping || depth > 16) return false;
  // Children alternate between key and value, hence the step of two.
  for (std::size_t i = 0; i + 1 < map.children.size(); i += 2) {
    const config::yaml::Node& k = doc.at(resolve(doc, map.children[i]));
    if (k.kind != NodeKind::Scalar) continue;
    // The value isn't looked at, so a key with an empty value counts as present.
    if (k.value == key) return true;
    if (!config::yaml::isMergeKey(k)) continue;
    const NodeId merged = resolve(doc, map.children[i + 1]);
    if (hasKey(doc, merged, key, depth + 1)) return true;
    // A merge key may also name a list of mappings, as in <<: [*a, *b], which the call above
    // rejects as no mapping.
    if (doc.at(merged).kind == NodeKind::Sequence) {
      for (NodeId m : doc.at(merged).children) {
        if (hasKey(doc, m, key, depth + 1)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// "monitor_volumes: []" gives kListed, and a mapping without that key kNoKey. Text that fails to
// parse and text without a document both give kNoDocument.
Listing ListingOf(std::string_view text) {
  Result<std::optional<Document>> doc = config::yaml::parseFirstDocument(text);
  if (!doc.ok() || !doc->has_value()) return Listing::kNoDocument;
  return hasKey(**doc, (*doc)->root, "monitor_volumes") ? Listing::kListed : Listing::kNoKey;
}

kestrine::Error LoadConfig(const std::string& path, VolumeConfig& out) {
  Result<std::string> text = config::readFile(path);
  if (!text.ok()) return text.error();
  if (kestrine::Error err = config::yaml::unmarshal(*text, VolumeListSchema(), out)) return err;
  // Reached only after a successful decode; on an error this function leaves Listed unset.
  out.Listed = ListingOf(*text);
  return {};
}

}  // namespace kestrine::volume
