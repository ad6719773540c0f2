#pragma once

// The protocol-buffer exposition formats: each family as a length-prefixed
// binary message, or as protocol-buffer text (multi-line or one line each).

#include <string>

#include "exposition/gather_result.hpp"

namespace kestrine::exposition {

// Appends each family as a varint length followed by the binary message.
void EncodeProtoDelimited(const GatherResult& g, std::string& out);

// Appends each family in the multi-line protocol-buffer text form.
void EncodeProtoText(const GatherResult& g, std::string& out);

// Appends each family in the single-line protocol-buffer text form, one line each.
void EncodeProtoCompactText(const GatherResult& g, std::string& out);

}  // namespace kestrine::exposition
