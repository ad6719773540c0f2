/*
 * Walks the node tree of the first YAML document and writes its values through untyped pointers
 * into the record that a RecordType describes. decodeText and decodeStream parse their input, then
 * decodeParsed runs one Decoder and turns its state into a status. Inside, decode dispatches on
 * the node kind, decodeMapping matches keys to fields, and merge folds in the sources of `<<`.
 * Type mismatches are collected while decoding goes on; a fatal error ends the walk and is then
 * reported alone. The count method charges the steps against the alias budget.
 */
#include "config/yaml/decoder.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/scalar.hpp"
#include "util/duration.hpp"

namespace kestrine::config::yaml {

namespace {

// Merges through merges nest no deeper than this; plain nesting never
// recurses here beyond the depth of the schema.
constexpr int kMaxMergeDepth = 1000;

// Aliases may multiply the work (a "billion laughs" document); the share of
// decoding steps that come through aliases is capped, generously for small
// documents and tightly for huge ones.
constexpr std::int64_t kAliasRatioRangeLow = 400'000;
constexpr std::int64_t kAliasRatioRangeHigh = 4'000'000;

// Returns the highest allowed share of alias steps, falling linearly between the two limits: at
// 2,200,000 steps, halfway, it is 0.99 - 0.89 * 0.5 = 0.545.
double allowedAliasRatio(std::int64_t decodeCount) {
  if (decodeCount <= kAliasRatioRangeLow) return 0.99;
  if (decodeCount >= kAliasRatioRangeHigh) return 0.10;
  return 0.99 - 0.89 * (static_cast<double>(decodeCount - kAliasRatioRangeLow) /
                        static_cast<double>(kAliasRatioRangeHigh - kAliasRatioRangeLow));
}

// One flag per field of a record type: the keys a mapping sets. Keys that
// name no field cannot matter, so the set stays as small as the schema.
using FieldMask = std::vector<bool>;

// What a node is decoded into. record is set for records and lists of records, binding for values
// reached through a field; the root and list elements have no binding.
struct Target {
  FieldKind kind = FieldKind::Record;
  const RecordType* record = nullptr;
  const FieldBinding* binding = nullptr;

  static Target of(const FieldBinding& f) { return {f.kind, f.record.get(), &f}; }

  std::string_view typeName() const {
    switch (kind) {
      case FieldKind::Text: return "string";
      case FieldKind::Int: return "int";
      case FieldKind::Bool: return "bool";
      case FieldKind::Duration: return "time.Duration";
      case FieldKind::Record: return record->typeName;
      case FieldKind::RecordList: return binding->listTypeName;
    }
    return "";
  }
};

// Floats lose their fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The upper bound is
// exclusive because 2^63 is one past the largest int64_t, while -2^63 still fits.
std::optional<std::int64_t> toInteger(const Scalar& s) {
  switch (s.kind) {
    case ScalarKind::Int:
      return s.integer;
    case ScalarKind::Float: {
      constexpr double kTwoTo63 = 9223372036854775808.0;
      // NaN fails both comparisons.
      if (s.real >= -kTwoTo63 && s.real < kTwoTo63) return static_cast<std::int64_t>(s.real);
      return std::nullopt;
    }
    default:
      return std::nullopt;  // Uint is above the signed range
  }
}

bool isPlainNullText(std::string_view v) {
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(doc) {}

  void decodeRoot(const RecordType& type, void* out) {
    decode(doc_.root, Target{FieldKind::Record, &type, nullptr}, out);
  }

  const Error& fatal() const { return fatal_; }
  const std::vector<std::string>& mismatches() const { return mismatches_; }
  const std::vector<std::string>& guardedMismatches() const { return guarded_; }

 private:
  struct KeyEntry {
    bool merge = false;
    const FieldBinding* field = nullptr;  // the field the key names, if any
    std::size_t index = 0;                // its position in the record type
  };

  // Returns false when the value was refused, so a list can drop the element.
  bool decode(NodeId id, const Target& t, void* ptr) {
    if (!count()) return false;
    const Node& n = doc_.at(id);
    switch (n.kind) {
      case NodeKind::Alias: {
        // While aliasDepth_ is above zero, each counted step is charged as alias work, so a target
        // used ten times is charged ten times.
        ++aliasDepth_;
        const bool good = decode(n.target, t, ptr);
        --aliasDepth_;
        return good;
      }
      case NodeKind::Scalar:
        return decodeScalar(n, t, ptr);
      case NodeKind::Mapping:
        if (t.kind == FieldKind::Record) {
          decodeMapping(id, *t.record, ptr, nullptr);
          return true;
        }
        mismatch(n, "!!map", t);
        return false;
      case NodeKind::Sequence:
        if (t.kind == FieldKind::RecordList) {
          decodeList(n, t, ptr);
          return true;
        }
        mismatch(n, "!!seq", t);
        return false;
    }
    return false;
  }

  bool decodeScalar(const Node& n, const Target& t, void* ptr) {
    Scalar s = resolveScalar(n);
    if (s.kind == ScalarKind::Null) {
      // An explicit null is a value, not a skip: `port: null` stores 0 even if the record held
      // 8080.
      reset(t, ptr);
      return true;
    }
    switch (t.kind) {
      case FieldKind::Text:
        if (s.kind == ScalarKind::Invalid) break;
        // Text takes the source text, whatever the scalar's type.
        *static_cast<std::string*>(ptr) = s.kind == ScalarKind::Binary ? std::move(s.bytes) : n.value;
        return true;
      case FieldKind::Int:
        if (std::optional<std::int64_t> v = toInteger(s)) {
          *static_cast<std::int64_t*>(ptr) = *v;
          return true;
        }
        break;
      case FieldKind::Bool:
        if (s.kind == ScalarKind::Bool) {
          *static_cast<bool*>(ptr) = s.boolean;
          return true;
        }
        break;
      case FieldKind::Duration:
        if (std::optional<std::int64_t> v = toInteger(s)) {
          *static_cast<util::Duration*>(ptr) = util::Duration{*v};
          return true;
        }
        // An integer was stored above as the raw count; text is parsed as a duration, and a failed
        // parse ends in the mismatch below.
        if (s.kind == ScalarKind::Str || s.kind == ScalarKind::Other || s.kind == ScalarKind::Binary) {
          Result<util::Duration> d =
              util::ParseDuration(s.kind == ScalarKind::Binary ? std::string_view(s.bytes) : n.value);
          if (d.ok()) {
            *static_cast<util::Duration*>(ptr) = *d;
            return true;
          }
        }
        break;
      case FieldKind::Record:
      case FieldKind::RecordList:
        break;
    }
    // Each refused conversion breaks out to here, and the target keeps its earlier value.
    mismatch(n, kindTag(s.kind), t);
    return false;
  }

  static void reset(const Target& t, void* ptr) {
    switch (t.kind) {
      case FieldKind::Text: static_cast<std::string*>(ptr)->clear(); break;
      case FieldKind::Int: *static_cast<std::int64_t*>(ptr) = 0; break;
      case FieldKind::Bool: *static_cast<bool*>(ptr) = false; break;
      case FieldKind::Duration: *static_cast<util::Duration*>(ptr) = util::Duration{}; break;
      case FieldKind::Record: t.record->reset(ptr); break;
      case FieldKind::RecordList: t.binding->list.clear(ptr); break;
    }
  }

  // Applies a mapping key by key in file order and returns the fields it
  // sets, merged ones included. Fields in `excluded` are set by an enclosing
  // mapping and win over merged values.
  FieldMask decodeMapping(NodeId id, const RecordType& type, void* rec, const FieldMask* excluded) {
    const Node& n = doc_.at(id);
    FieldMask seen(type.fields.size(), false);
    // Plain nested records raise depth_ too, not only merges.
    if (depth_ >= kMaxMergeDepth) {
      fail(n.line, "merge keys nested too deeply");
      return seen;
    }
    ++depth_;
    const std::size_t pairs = n.children.size() / 2;
    std::vector<KeyEntry> keys(pairs);
    // This first pass finds the fields the mapping sets itself, so a `<<` written before them
    // already knows which ones to leave alone.
    for (std::size_t i = 0; i < pairs && !fatal_; ++i) {
      keys[i] = classifyKey(n.children[2 * i], type);
      if (!keys[i].merge && keys[i].field != nullptr) seen[keys[i].index] = true;
    }
    for (std::size_t i = 0; i < pairs && !fatal_; ++i) {
      const KeyEntry& key = keys[i];
      const NodeId value = n.children[2 * i + 1];
      if (key.merge) {
        merge(value, type, rec, excluded, seen);
        continue;
      }
      // Unknown keys are skipped silently.
      if (key.field == nullptr || (excluded != nullptr && (*excluded)[key.index])) continue;
      // Excluded fields do not get here, so a wrong type in an overridden merged value is not
      // reported.
      decode(value, Target::of(*key.field), key.field->locate(rec));
    }
    --depth_;
    return seen;
  }

  // "<<: map" or "<<: [map, map]": merged keys never override the keys the
  // mapping sets itself, and earlier maps in the list win over later ones.
  void merge(NodeId value, const RecordType& type, void* rec, const FieldMask* excluded, FieldMask& seen) {
    // skip grows with each source. With `port: 1` beside `<<: [*a, *b]`, where a sets address and
    // port and b sets address and process_metrics, skip starts as {port}; a then supplies address,
    // and b only process_metrics.
    FieldMask skip = seen;
    if (excluded != nullptr) addTo(skip, *excluded);
    const Node& v = doc_.at(value);
    const bool viaAlias = v.kind == NodeKind::Alias;
    const Node& real = viaAlias ? doc_.at(v.target) : v;
    if (real.kind != NodeKind::Sequence) {
      // Passes the original node, not `real`, because mergeSource follows the alias and counts its
      // steps itself.
      mergeSource(value, type, rec, skip, seen);
      return;
    }
    if (!count()) return;
    if (viaAlias) {
      ++aliasDepth_;
      // This return leaves aliasDepth_ raised, which has no effect: fatal_ is now set, and count
      // returns before looking at the depth.
      if (!count()) return;
    }
    for (NodeId child : real.children) {
      if (fatal_) break;
      mergeSource(child, type, rec, skip, seen);
    }
    if (viaAlias) --aliasDepth_;
  }

  void mergeSource(NodeId id, const RecordType& type, void* rec, FieldMask& skip, FieldMask& seen) {
    if (!count()) return;
    const Node& n = doc_.at(id);
    if (n.kind == NodeKind::Alias) {
      ++aliasDepth_;
      mergeSource(n.target, type, rec, skip, seen);
      --aliasDepth_;
      return;
    }
    // A scalar, even null, or a nested sequence ends the whole decode here rather than being
    // collected as a mismatch.
    if (n.kind != NodeKind::Mapping) {
      fail(n.line, "map merge requires map or sequence of maps as the value");
      return;
    }
    const FieldMask got = decodeMapping(id, type, rec, &skip);
    addTo(skip, got);
    // Makes these fields known to later `<<` keys of the same mapping and, through the returned
    // mask, to an enclosing merge.
    addTo(seen, got);
  }

  static void addTo(FieldMask& into, const FieldMask& from) {
    for (std::size_t i = 0; i < into.size() && i < from.size(); ++i) {
      if (from[i]) into[i] = true;
    }
  }

  KeyEntry classifyKey(NodeId id, const RecordType& type) {
    if (!count()) return {};
    const Node* k = &doc_.at(id);
    if (k->kind == NodeKind::Alias) {
      ++aliasDepth_;
      const bool ok = count();
      --aliasDepth_;
      if (!ok) return {};
      k = &doc_.at(k->target);
    }
    if (k->kind != NodeKind::Scalar) return {};  // a collection never names a field
    if (isMergeKey(*k)) return {true, nullptr, 0};

    // name may point into this buffer, so it is declared outside the branch that fills it.
    std::string decoded;
    std::string_view name = k->value;
    if (k->tag.empty()) {
      if (k->plain && isPlainNullText(k->value)) return {};
    } else {
      Scalar s = resolveScalar(*k);
      if (s.kind == ScalarKind::Null || s.kind == ScalarKind::Invalid) return {};
      if (s.kind == ScalarKind::Binary) {
        decoded = std::move(s.bytes);
        name = decoded;
      }
    }
    for (std::size_t i = 0; i < type.fields.size(); ++i) {
      if (type.fields[i].key == name) return {false, &type.fields[i], i};
    }
    return {};
  }

  void decodeList(const Node& n, const Target& t, void* list) {
    const FieldBinding& b = *t.binding;
    // The new list replaces what was there instead of extending it, even when it has no elements.
    b.list.clear(list);
    const Target element{FieldKind::Record, b.record.get(), nullptr};
    for (NodeId child : n.children) {
      if (fatal_) return;
      // The element is added before decoding so that decode can write into it in place; a null
      // element counts as good and stays as a reset record.
      void* item = b.list.append(list);
      // An element that is not a record is reported and left out.
      if (!decode(child, element, item)) b.list.dropLast(list);
    }
  }

  void mismatch(const Node& n, std::string_view defaultTag, const Target& t) {
    std::string line = "line " + std::to_string(n.line) + ": cannot unmarshal ";
    line += n.tag.empty() ? std::string(defaultTag) : shortTag(n.tag);
    if (n.kind == NodeKind::Scalar) {
      line += " `";
      // Longer values are cut: "0123456789a", 11 bytes, becomes "0123456...", while 10 bytes stay
      // whole.
      line += n.value.size() > 10 ? n.value.substr(0, 7) + "..." : n.value;
      line += "`";
    }
    line += " into ";
    line += t.typeName();
    // Copied before the move below takes the text; a guarded mismatch is in both lists.
    if (t.binding != nullptr && t.binding->guarded) guarded_.push_back(line);
    mismatches_.push_back(std::move(line));
  }

  bool count() {
    if (fatal_) return false;
    ++decodeCount_;
    if (aliasDepth_ > 0) ++aliasCount_;
    // Both minimums must be passed first, so a decode of up to 1000 steps is never refused. With
    // 995 alias steps out of 1001 the share is 0.994, above the 0.99 allowed, and decoding stops.
    if (aliasCount_ > 100 && decodeCount_ > 1000 &&
        static_cast<double>(aliasCount_) / static_cast<double>(decodeCount_) >
            allowedAliasRatio(decodeCount_)) {
      fatal_ = Error::New("yaml: document contains excessive aliasing");
      return false;
    }
    return true;
  }

  void fail(int line, const std::string& problem) {
    if (!fatal_) fatal_ = Error::New("yaml: line " + std::to_string(line) + ": " + problem);
  }

  const Document& doc_;
  std::vector<std::string> mismatches_;
  std::vector<std::string> guarded_;
  Error fatal_;
  std::int64_t decodeCount_ = 0;
  std::int64_t aliasCount_ = 0;
  int aliasDepth_ = 0;
  int depth_ = 0;
};

// Of the two flags in the returned status, the first is true only when the walk reached the end,
// with or without mismatches, and the second is false only when the parser found no document.
detail::DecodeStatus decodeParsed(Result<std::optional<Document>> parsed, const RecordType& type,
                                  void* scratch) {
  if (!parsed.ok()) return {parsed.error(), false, true, Error()};
  if (!parsed->has_value()) return {Error(), false, false, Error()};
  try {
    Decoder decoder(**parsed);
    decoder.decodeRoot(type, scratch);
    if (decoder.fatal()) return {decoder.fatal(), false, true, Error()};
    if (decoder.mismatches().empty()) return {Error(), true, true, Error()};
    std::string message = "yaml: unmarshal errors:";
    for (const std::string& m : decoder.mismatches()) {
      message += "\n  ";
      message += m;
    }
    std::string guarded;
    for (const std::string& m : decoder.guardedMismatches()) {
      if (!guarded.empty()) guarded += "; ";
      guarded += m;
    }
    return {Error::New(std::move(message)), true, true,
            guarded.empty() ? Error() : Error::New(std::move(guarded))};
  } catch (const std::bad_alloc&) {
    // scratch may be half written at this point, which is why the first flag is false.
    return {Error::New("yaml: out of memory"), false, true, Error()};
  }
}

}  // namespace

namespace detail {

DecodeStatus decodeText(std::string_view text, const RecordType& type, void* scratch) {
  return decodeParsed(parseFirstDocument(text), type, scratch);
}

// Differs from decodeText only in where the parser gets its input; status and messages are formed
// by the same code.
DecodeStatus decodeStream(const ReadFn& read, const RecordType& type, void* scratch) {
  return decodeParsed(parseFirstDocument(read), type, scratch);
}

}  // namespace detail

}  // namespace kestrine::config::yaml
