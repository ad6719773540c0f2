/*
 * Builds a node tree from libyaml's events, for the first document only. Each entry point sets up
 * a parser on a string or a read callback and hands it to run, which feeds one event at a time to
 * TreeBuilder until a document or the stream ends. The builder keeps a stack of open collections
 * to find the parent of a new node, and a map from anchor names to node ids so aliases resolve as
 * they are met. Parser and read failures become messages in parserError.
 */
#include "config/yaml/node_tree.hpp"

#include <yaml.h>

#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrine::config::yaml {

namespace {

// Owns the parser for one parse. Copying is deleted because two owners would free the same
// buffers.
struct ParserGuard {
  yaml_parser_t parser{};
  bool ready = false;
  ParserGuard() { ready = yaml_parser_initialize(&parser) != 0; }
  ~ParserGuard() {
    if (ready) yaml_parser_delete(&parser);
  }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;
};

// Frees the event's strings at the end of each loop turn in run, so the builder must copy whatever
// it keeps.
struct EventGuard {
  yaml_event_t event{};
  ~EventGuard() { yaml_event_delete(&event); }
};

// Carries the reader into the C callback and its error back out, since the callback itself can
// only answer 0 or 1.
struct StreamSource {
  const ReadFn* read = nullptr;
  Error failure;
};

// libyaml's read callback: 1 on success (0 bytes at the end), 0 on failure.
int readHandler(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
  auto* source = static_cast<StreamSource*>(data);
  // Nothing may unwind through the C parser.
  try {
    Result<std::size_t> got = (*source->read)(reinterpret_cast<char*>(buffer), size);
    if (!got.ok()) {
      source->failure = got.error();
      return 0;
    }
    *sizeRead = *got < size ? *got : size;
    return 1;
  } catch (const std::exception& e) {
    source->failure = Error::New(e.what());
    return 0;
  }
}

std::string text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

Error parserError(const yaml_parser_t& parser, const StreamSource* source) {
  // libyaml also reports badly encoded input as a reader error; failure is then unset and the
  // parser's own problem text is used below.
  if (parser.error == YAML_READER_ERROR && source != nullptr && source->failure) {
    return Error::New("yaml: input error: " + source->failure.Message());
  }
  if (parser.error == YAML_MEMORY_ERROR) return Error::New("yaml: out of memory");
  std::string problem = parser.problem != nullptr ? parser.problem : "unknown problem parsing YAML content";
  if (parser.error == YAML_SCANNER_ERROR || parser.error == YAML_PARSER_ERROR) {
    return Error::New("yaml: line " + std::to_string(parser.problem_mark.line + 1) + ": " + problem);
  }
  return Error::New("yaml: " + problem);
}

class TreeBuilder {
 public:
  // Handles one event; returns true once the first document is complete.
  Result<bool> add(const yaml_event_t& ev) {
    const int line = static_cast<int>(ev.start_mark.line) + 1;
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        return false;
      case YAML_STREAM_END_EVENT:
        return true;
      case YAML_DOCUMENT_START_EVENT:
        hasDocument_ = true;
        return false;
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT: {
        const std::string name = text(ev.data.alias.anchor);
        auto found = anchors_.find(name);
        // Names resolve against the anchors seen so far, so an alias before its anchor is an
        // error. The map holds no alias ids, so target leads straight to content.
        if (found == anchors_.end()) {
          return Error::New("yaml: line " + std::to_string(line) + ": unknown anchor '" + name +
                            "' referenced");
        }
        Node node;
        node.kind = NodeKind::Alias;
        node.line = line;
        node.value = name;
        node.target = found->second;
        attach(std::move(node));
        return false;
      }
      case YAML_SCALAR_EVENT: {
        Node node;
        node.kind = NodeKind::Scalar;
        node.line = line;
        node.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node.tag = text(ev.data.scalar.tag);
        // The length is passed because an escaped scalar may contain a zero byte, which would cut
        // a C string short.
        node.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        const NodeId id = attach(std::move(node));
        // A repeated anchor name overwrites the entry; aliases already built keep the earlier
        // node.
        if (ev.data.scalar.anchor != nullptr) anchors_[text(ev.data.scalar.anchor)] = id;
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // With 1000 collections open the next one is refused, while scalars at that depth still
        // pass.
        if (open_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
          return Error::New("yaml: line " + std::to_string(line) + ": exceeded max depth of " +
                            std::to_string(kMaxNestingDepth));
        }
        const bool mapping = ev.type == YAML_MAPPING_START_EVENT;
        Node node;
        node.kind = mapping ? NodeKind::Mapping : NodeKind::Sequence;
        node.line = line;
        node.tag = text(mapping ? ev.data.mapping_start.tag : ev.data.sequence_start.tag);
        // Attach before pushing, or the collection would become its own child.
        const NodeId id = attach(std::move(node));
        // The anchor is registered once the collection is complete, so an
        // alias inside it cannot make a cycle.
        open_.push_back({id, text(mapping ? ev.data.mapping_start.anchor
                                          : ev.data.sequence_start.anchor)});
        return false;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open_.empty()) return false;
        Open done = std::move(open_.back());
        open_.pop_back();
        if (!done.anchor.empty()) anchors_[done.anchor] = done.id;
        return false;
      }
    }
    return false;
  }

  std::optional<Document> finish() {
    // Input with only comments or blanks has no document start and gives nullopt, but a bare "---"
    // holds one empty scalar and counts as a document.
    if (!hasDocument_ || doc_.nodes.empty()) return std::nullopt;
    return std::move(doc_);
  }

 private:
  struct Open {
    NodeId id;
    std::string anchor;
  };

  // Links the node to the innermost open collection, or makes it the root when none is open.
  // Parents are addressed by id because push_back may move the nodes.
  NodeId attach(Node node) {
    const auto id = static_cast<NodeId>(doc_.nodes.size());
    doc_.nodes.push_back(std::move(node));
    if (open_.empty()) {
      doc_.root = id;
    } else {
      doc_.nodes[open_.back().id].children.push_back(id);
    }
    return id;
  }

  Document doc_;
  std::vector<Open> open_;
  std::unordered_map<std::string, NodeId> anchors_;
  bool hasDocument_ = false;
};

Result<std::optional<Document>> run(ParserGuard& guard, StreamSource* source) {
  TreeBuilder builder;
  for (;;) {
    EventGuard ev;
    if (yaml_parser_parse(&guard.parser, &ev.event) == 0) return parserError(guard.parser, source);
    Result<bool> done = builder.add(ev.event);
    if (!done.ok()) return done.error();
    if (*done) break;
  }
  return builder.finish();
}

Result<std::optional<Document>> guarded(const std::function<Result<std::optional<Document>>()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Error::New("yaml: out of memory");
  }
}

}  // namespace

Result<std::optional<Document>> parseFirstDocument(std::string_view input) {
  return guarded([&]() -> Result<std::optional<Document>> {
    ParserGuard guard;
    if (!guard.ready) return Error::New("yaml: out of memory");
    yaml_parser_set_input_string(&guard.parser, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
    return run(guard, nullptr);
  });
}

Result<std::optional<Document>> parseFirstDocument(const ReadFn& read) {
  return guarded([&]() -> Result<std::optional<Document>> {
    ParserGuard guard;
    if (!guard.ready) return Error::New("yaml: out of memory");
    StreamSource source{&read, {}};
    // The parser keeps this pointer, so source has to live until run returns.
    yaml_parser_set_input(&guard.parser, readHandler, &source);
    return run(guard, &source);
  });
}

}  // namespace kestrine::config::yaml
