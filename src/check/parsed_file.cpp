/*
 * Reads a YAML file into its text and the tree of its first document, and looks up keys in that
 * tree. ReadYamlFile comes first; its result feeds ReportUnknownKeys and, once a document is known
 * to be there, FindValue and KeyLine, which share the walk in findPair. Nodes are handed out as
 * pointers into the Document, so it must outlive them.
 */
#include "check/parsed_file.hpp"

#include <optional>
#include <utility>

#include <fmt/core.h>

#include "check/decode_findings.hpp"
#include "check/unknown_keys.hpp"
#include "config/config_schema.hpp"
#include "config/input_file.hpp"
#include "volume/volume_list.hpp"

namespace kestrine::check {

namespace yaml = config::yaml;

namespace {

// Every reader's keys: by default one file holds the volume list and the
// configuration, each reader passing over the other's keys.
const KnownKeys& fileKeys() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const KnownKeys keys = [] {
    KnownKeys k;
    k.Add(*volume::VolumeListSchema().type())
        .Add(*config::exporterConfigSchema().type())
        .Add(*config::settingsSchema().type());
    return k;
  }();
  return keys;
}

const yaml::Node& resolve(const yaml::Document& doc, yaml::NodeId id) {
  const yaml::Node& n = doc.at(id);
  // One step is enough: in YAML an alias node cannot carry an anchor, so its target is not an
  // alias.
  return n.kind == yaml::NodeKind::Alias ? doc.at(n.target) : n;
}

// The last pair of `mapping` whose key is `key`: {key node, value id}.
std::optional<std::pair<const yaml::Node*, yaml::NodeId>> lastPair(const yaml::Document& doc,
                                                                   const yaml::Node& mapping, std::string_view key) {
  std::optional<std::pair<const yaml::Node*, yaml::NodeId>> found;
  if (mapping.kind != yaml::NodeKind::Mapping) return found;
  // Children alternate between key and value, so the index moves by two and a key without a value
  // is not read. The loop does not stop at a match: a later pair with the same key replaces the
  // earlier one.
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const yaml::Node& k = resolve(doc, mapping.children[i]);
    if (k.kind == yaml::NodeKind::Scalar && k.value == key) found = {{&k, mapping.children[i + 1]}};
  }
  return found;
}

std::optional<std::pair<const yaml::Node*, yaml::NodeId>> findPair(const yaml::Document& doc,
                                                                   const std::vector<std::string_view>& keys) {
  // Goes down one mapping per key: {"a", "b"} finds a in the root, then b in a's value. A missing
  // key, a value on the way that is not a mapping, or an empty `keys` gives nullopt.
  std::optional<std::pair<const yaml::Node*, yaml::NodeId>> pair;
  yaml::NodeId at = doc.root;
  for (std::string_view key : keys) {
    pair = lastPair(doc, resolve(doc, at), key);
    if (!pair) return pair;
    at = pair->second;
  }
  return pair;
}

}  // namespace

std::optional<ParsedFile> ReadYamlFile(const std::string& path, Severity severity, std::string_view consequence,
                                       Report& report) {
  Result<std::string> text = config::readFile(path);
  if (!text) {
    report.Add({severity, path, 0, fmt::format("{}{}", text.error().Message(), consequence)});
    return std::nullopt;
  }
  Result<std::optional<yaml::Document>> doc = yaml::parseFirstDocument(*text);
  if (!doc) {
    // One parse failure may split into several findings, and each carries the consequence.
    for (Problem& p : SplitDecodeError(doc.error().Message())) {
      report.Add({severity, path, p.line, p.text + std::string(consequence)});
    }
    return std::nullopt;
  }
  // `doc` may still be empty here, so callers test both the result and its `doc` before using the
  // tree. The text is kept because CheckVolumeList decodes from it.
  return ParsedFile{path, std::move(*text), std::move(*doc)};
}

void ReportUnknownKeys(const ParsedFile& file, Report& report) {
  if (!file.doc) return;
  for (const UnknownKey& u : FindUnknownKeys(*file.doc, fileKeys())) {
    std::string message = u.where.empty() ? fmt::format("unknown key \"{}\"", u.key)
                                          : fmt::format("unknown key \"{}\" in {}", u.key, u.where);
    message += u.nearest.empty() ? ", ignored" : fmt::format(", ignored: did you mean \"{}\"?", u.nearest);
    report.Warn(file.path, u.line, std::move(message));
  }
}

const yaml::Node* FindValue(const yaml::Document& doc, const std::vector<std::string_view>& keys) {
  auto pair = findPair(doc, keys);
  return pair ? &resolve(doc, pair->second) : nullptr;
}

int KeyLine(const yaml::Document& doc, const std::vector<std::string_view>& keys) {
  auto pair = findPair(doc, keys);
  // The key node has been resolved, so a key written as an alias gives the line of the scalar it
  // refers to.
  return pair ? pair->first->line : 0;
}

}  // namespace kestrine::check
