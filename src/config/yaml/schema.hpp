#pragma once

// A record description that binds YAML keys to typed fields, so the decoder
// fills plain structs without knowing them.
//
//   yaml::Schema<Entry> entry("config.VolumeEntry");
//   entry.field("name", &Entry::Name).field("path", &Entry::Path);

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/duration.hpp"

namespace kestrine::config::yaml {

enum class FieldKind : std::uint8_t { Text, Int, Bool, Duration, Record, RecordList };

struct RecordType;

// Type-erased operations on a std::vector of records.
struct ListOps {
  void (*clear)(void* list) = nullptr;
  void* (*append)(void* list) = nullptr;  // appends a zero element and returns it
  void (*dropLast)(void* list) = nullptr;
};

struct FieldBinding {
  std::string key;
  FieldKind kind = FieldKind::Text;
  std::function<void*(void*)> locate;      // record -> field
  std::shared_ptr<const RecordType> record;  // Record: its type; RecordList: the element type
  std::string listTypeName;                  // RecordList: name shown in messages
  ListOps list;
  bool guarded = false;  // a mismatch here is reported apart from the others
};

struct RecordType {
  std::string typeName;                // shown in messages, e.g. "logger.Config"
  std::function<void(void*)> reset;    // sets the record to its zero value
  std::vector<FieldBinding> fields;
};

template <class R>
class Schema {
 public:
  explicit Schema(std::string typeName) : type_(std::make_shared<RecordType>()) {
    type_->typeName = std::move(typeName);
    type_->reset = [](void* p) { *static_cast<R*>(p) = R{}; };
  }

  Schema& field(std::string key, std::string R::*member) { return add(std::move(key), FieldKind::Text, member); }
  Schema& field(std::string key, std::int64_t R::*member) { return add(std::move(key), FieldKind::Int, member); }
  Schema& field(std::string key, bool R::*member) { return add(std::move(key), FieldKind::Bool, member); }
  Schema& field(std::string key, util::Duration R::*member) {
    return add(std::move(key), FieldKind::Duration, member);
  }

  // A nested record, decoded from a mapping into the value the field holds.
  template <class N>
  Schema& field(std::string key, N R::*member, const Schema<N>& nested) {
    FieldBinding& b = add(std::move(key), FieldKind::Record, member).last();
    b.record = nested.type();
    return *this;
  }

  // A sequence of records; a sequence in the file replaces the whole list.
  template <class N>
  Schema& field(std::string key, std::vector<N> R::*member, const Schema<N>& element,
                std::string listTypeName) {
    FieldBinding& b = add(std::move(key), FieldKind::RecordList, member).last();
    b.record = element.type();
    b.listTypeName = std::move(listTypeName);
    b.list.clear = [](void* l) { static_cast<std::vector<N>*>(l)->clear(); };
    b.list.append = [](void* l) -> void* {
      auto& v = *static_cast<std::vector<N>*>(l);
      v.emplace_back();
      return &v.back();
    };
    b.list.dropLast = [](void* l) { static_cast<std::vector<N>*>(l)->pop_back(); };
    return *this;
  }

  // Marks the field added last as one whose mismatch the caller must not
  // pass over: decoding reports it apart (see unmarshalGuarded).
  Schema& guarded() {
    last().guarded = true;
    return *this;
  }

  std::shared_ptr<const RecordType> type() const { return type_; }

 private:
  template <class M>
  Schema& add(std::string key, FieldKind kind, M R::*member) {
    FieldBinding b;
    b.key = std::move(key);
    b.kind = kind;
    b.locate = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
    type_->fields.push_back(std::move(b));
    return *this;
  }
  FieldBinding& last() { return type_->fields.back(); }

  std::shared_ptr<RecordType> type_;
};

}  // namespace kestrine::config::yaml
