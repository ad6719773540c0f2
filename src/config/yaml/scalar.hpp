#pragma once

// Typing of scalar nodes by YAML 1.1 rules.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/yaml/node_tree.hpp"

namespace kestrine::config::yaml {

inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

enum class ScalarKind : std::uint8_t {
  Null,
  Bool,
  Int,        // fits a signed 64-bit integer
  Uint,       // above the signed range, fits 64 bits unsigned
  BigInt,     // an integer beyond both 64-bit ranges: `real` holds it as a double
  Float,
  Timestamp,
  Str,
  Binary,     // !!binary: `bytes` holds the decoded content
  Merge,      // the merge key "<<"
  Other,      // a tag this decoder does not know: only its text is usable
  Invalid,    // an explicit standard tag that does not fit the text
};

struct Scalar {
  ScalarKind kind = ScalarKind::Str;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double real = 0;
  std::string bytes;
};

// Plain untagged scalars are typed implicitly, quoted ones are text, and an
// explicit tag decides for itself ("!!int \"5\"" is an integer).
Scalar resolveScalar(const Node& node);

// Whether a mapping key is the merge key: a plain untagged "<<", or one
// tagged !!merge. A quoted "<<" is an ordinary key.
bool isMergeKey(const Node& key);

// Implicit typing of a plain scalar's text.
Scalar resolvePlain(std::string_view text);

// The standard tag of a kind, as shown in messages: "!!str", "!!int", ...
std::string_view kindTag(ScalarKind kind);

// A written tag as shown in messages, the standard prefix shortened to "!!".
std::string shortTag(std::string_view tag);

}  // namespace kestrine::config::yaml
