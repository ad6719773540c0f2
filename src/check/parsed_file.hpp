#pragma once

// A checked file read and parsed once, with what every check of it shares:
// the problems of reading and parsing, and the keys no reader takes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/report.hpp"
#include "config/yaml/node_tree.hpp"

namespace kestrine::check {

struct ParsedFile {
  std::string path;
  std::string text;
  std::optional<config::yaml::Document> doc;  // nullopt: the file holds no document
};

// Reads and parses `path` as kestrine does. A file that cannot be read or
// parsed is reported at `severity`, its message followed by `consequence`,
// and gives nullopt.
std::optional<ParsedFile> ReadYamlFile(const std::string& path, Severity severity, std::string_view consequence,
                                       Report& report);

// Warns of each key that neither the volume list nor the configuration
// takes, naming the known key it may stand for.
void ReportUnknownKeys(const ParsedFile& file, Report& report);

// The node of the value under `keys` in nested mappings (aliases followed,
// the last of repeated keys, as the decoder keeps), or null.
const config::yaml::Node* FindValue(const config::yaml::Document& doc, const std::vector<std::string_view>& keys);

// The line of the last key `keys` names, or 0 when the file lacks it.
int KeyLine(const config::yaml::Document& doc, const std::vector<std::string_view>& keys);

}  // namespace kestrine::check
