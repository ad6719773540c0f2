#pragma once

// Keys that no reader of a file takes. kestrine skips them without a word
// (they may belong to another reader of the same file), so a typo such as
// `mountpoint: true` is silently lost; this finds them with their line.

#include <map>
#include <string>
#include <vector>

#include "config/yaml/node_tree.hpp"
#include "config/yaml/schema.hpp"

namespace kestrine::check {

// The keys of one mapping, with those of the records nested under them.
struct KnownKeys {
  std::vector<std::string> keys;
  std::map<std::string, KnownKeys> nested;  // record and record-list fields

  // Adds the fields of `type`, so that several readers' keys make one set.
  KnownKeys& Add(const config::yaml::RecordType& type);
};

struct UnknownKey {
  int line = 0;
  std::string key;
  std::string where;    // "" at the top, else "log", "monitor_volumes entry", ...
  std::string nearest;  // a known key it may stand for; "" when none is close
};

// Walks `doc` along `known`, merge keys and aliases followed, each mapping
// once.
std::vector<UnknownKey> FindUnknownKeys(const config::yaml::Document& doc, const KnownKeys& known);

}  // namespace kestrine::check
