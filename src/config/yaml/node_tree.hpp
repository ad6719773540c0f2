#pragma once

// The first document of a YAML stream as a tree of nodes, built from the
// parser's events before anything is decoded, so a syntax error leaves the
// target untouched.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace kestrine::config::yaml {

using NodeId = std::uint32_t;

enum class NodeKind : std::uint8_t { Scalar, Mapping, Sequence, Alias };

struct Node {
  NodeKind kind = NodeKind::Scalar;
  bool plain = false;  // a plain (unquoted, not block) scalar
  int line = 0;        // 1-based line where the node starts
  std::string tag;     // the tag written in the file, in full form; empty when none
  std::string value;   // scalar text, or the anchor name of an alias
  std::vector<NodeId> children;  // mapping: key, value, key, value, ...
  NodeId target = 0;   // alias: the anchored node it stands for (never an alias)
};

// Nodes live in one arena, so a deep tree is freed without recursion.
struct Document {
  std::vector<Node> nodes;
  NodeId root = 0;
  const Node& at(NodeId id) const { return nodes[id]; }
};

// Reads up to `size` bytes into `buffer`; 0 means end of input.
using ReadFn = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Collections nested deeper than this are refused. The parser's work grows
// with the square of the flow nesting depth, so the cap stays modest.
inline constexpr int kMaxNestingDepth = 1000;

// Parses the first document; nullopt when the stream holds none. Errors read
// "yaml: line N: <problem>", "yaml: input error: <read error>" and the like.
Result<std::optional<Document>> parseFirstDocument(std::string_view text);
Result<std::optional<Document>> parseFirstDocument(const ReadFn& read);

}  // namespace kestrine::config::yaml
