#pragma once

// Lenient decoding of the first YAML document into a record described by a
// Schema: unknown keys are skipped, missing keys keep their values, nulls
// reset, and type mismatches are collected without stopping the others:
//
//   yaml: unmarshal errors:
//     line 7: cannot unmarshal !!str `abc` into int
//
// A syntax error or a refused document (excessive aliasing, too deep) writes
// nothing; after mismatches the keys that decoded stay applied.

#include <string_view>
#include <utility>

#include "config/yaml/node_tree.hpp"
#include "config/yaml/schema.hpp"
#include "util/error.hpp"

namespace kestrine::config::yaml {

namespace detail {

struct DecodeStatus {
  Error error;
  bool apply = false;     // the scratch record holds the result to keep
  bool document = false;  // the input held a document
  Error guarded;          // the mismatches of guarded fields, "line N: ..." joined by "; "
};

DecodeStatus decodeText(std::string_view text, const RecordType& type, void* scratch);
DecodeStatus decodeStream(const ReadFn& read, const RecordType& type, void* scratch);

}  // namespace detail

// Decodes `text`; an input without any document is no error and changes nothing.
template <class R>
Error unmarshal(std::string_view text, const Schema<R>& schema, R& out) {
  R scratch = out;
  detail::DecodeStatus status = detail::decodeText(text, *schema.type(), &scratch);
  if (status.apply) out = std::move(scratch);
  return status.error;
}

// As unmarshal, and sets `guarded` to the mismatches of the fields marked
// guarded() (empty when they all decoded), which the caller must not pass
// over the way it may pass over the others.
template <class R>
Error unmarshalGuarded(std::string_view text, const Schema<R>& schema, R& out, Error& guarded) {
  R scratch = out;
  detail::DecodeStatus status = detail::decodeText(text, *schema.type(), &scratch);
  if (status.apply) out = std::move(scratch);
  guarded = status.guarded;
  return status.error;
}

// Decodes a stream read through `read`; an input without any document gives "EOF".
template <class R>
Error decode(const ReadFn& read, const Schema<R>& schema, R& out) {
  R scratch = out;
  detail::DecodeStatus status = detail::decodeStream(read, *schema.type(), &scratch);
  if (status.apply) out = std::move(scratch);
  if (!status.error && !status.document) return Error::New("EOF");
  return status.error;
}

}  // namespace kestrine::config::yaml
