/*
 * Compares the keys of a document with a tree of known keys and records those the tree lacks.
 * KnownKeys::Add builds that tree from record types; Walker then goes down document and tree in
 * step, sending merged mappings through the same known keys as the mapping that takes them in. The
 * findings, the set of visited mappings and the depth belong to one walk, and found() hands the
 * findings over at its end.
 */
#include "check/unknown_keys.hpp"

#include <algorithm>
#include <set>

#include "check/nearest_key.hpp"
#include "config/yaml/scalar.hpp"

namespace kestrine::check {

namespace yaml = config::yaml;

KnownKeys& KnownKeys::Add(const yaml::RecordType& type) {
  for (const yaml::FieldBinding& f : type.fields) {
    if (std::find(keys.begin(), keys.end(), f.key) == keys.end()) keys.push_back(f.key);
    // operator[] creates the nested set or reuses it, so records that two readers keep under one
    // key are merged. The recursion ends only at fields without a record, so a record type must
    // not contain itself.
    if (f.record) nested[f.key].Add(*f.record);
  }
  return *this;
}

namespace {

// Merges nest no deeper than the decoder follows them.
constexpr int kMaxDepth = 1000;

class Walker {
 public:
  explicit Walker(const yaml::Document& doc) : doc_(doc) {}

  void mapping(yaml::NodeId id, const KnownKeys& known, const std::string& where) {
    const yaml::Node& n = resolve(id);
    if (n.kind != yaml::NodeKind::Mapping) return;
    // An alias or merge may bring one mapping in many times (or in a loop).
    if (!seen_.insert({&n, &known}).second || depth_ >= kMaxDepth) return;
    // The early returns all come before this, so each increment is matched by the decrement after
    // the loop.
    ++depth_;
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      const yaml::Node& key = resolve(n.children[i]);
      const yaml::NodeId value = n.children[i + 1];
      if (key.kind != yaml::NodeKind::Scalar) continue;
      // Tested before the lookup, which would treat the merge key as an ordinary one.
      if (yaml::isMergeKey(key)) {
        merge(value, known, where);
        continue;
      }
      if (std::find(known.keys.begin(), known.keys.end(), key.value) == known.keys.end()) {
        found_.push_back({key.line, key.value, where, NearestKey(key.value, known.keys)});
        // Nothing is known of what lies under an unknown key, so its value is not walked and gives
        // no further findings.
        continue;
      }
      auto nested = known.nested.find(key.value);
      // A known key without a record under it: whatever its value holds is left unchecked.
      if (nested == known.nested.end()) continue;
      const yaml::Node& v = resolve(value);
      if (v.kind == yaml::NodeKind::Mapping) {
        mapping(value, nested->second, key.value);
      } else if (v.kind == yaml::NodeKind::Sequence) {
        // Elements that are not mappings are dropped by the first test in mapping(). `where` names
        // only the innermost key, such as "monitor_volumes entry", not the whole path.
        for (yaml::NodeId element : v.children) mapping(element, nested->second, key.value + " entry");
      }
    }
    --depth_;
  }

  // Callable only on an rvalue, since it empties the walker.
  std::vector<UnknownKey> found() && { return std::move(found_); }

 private:
  const yaml::Node& resolve(yaml::NodeId id) const {
    const yaml::Node& n = doc_.at(id);
    return n.kind == yaml::NodeKind::Alias ? doc_.at(n.target) : n;
  }

  void merge(yaml::NodeId value, const KnownKeys& known, const std::string& where) {
    const yaml::Node& v = resolve(value);
    if (v.kind == yaml::NodeKind::Sequence) {
      // The sources' keys land in the mapping that merges them, so `known` and `where` pass on
      // unchanged.
      for (yaml::NodeId source : v.children) mapping(source, known, where);
    } else {
      mapping(value, known, where);
    }
  }

  const yaml::Document& doc_;
  std::set<std::pair<const yaml::Node*, const KnownKeys*>> seen_;
  std::vector<UnknownKey> found_;
  int depth_ = 0;
};

}  // namespace

std::vector<UnknownKey> FindUnknownKeys(const yaml::Document& doc, const KnownKeys& known) {
  Walker walker(doc);
  walker.mapping(doc.root, known, "");
  return std::move(walker).found();
}

}  // namespace kestrine::check
