#pragma once

// The text exposition format, version 0.0.4.

#include <string>

#include "exposition/gather_result.hpp"

namespace kestrine::exposition {

// Appends every family of `g` to `out`: help line, type line, one line per sample.
void EncodeText(const GatherResult& g, std::string& out);

}  // namespace kestrine::exposition
