#pragma once

// Compression of reply bodies. Each thread keeps its compressor state and
// resets it per reply instead of building a new one.

#include <string>
#include <string_view>

#include "exposition/content_encoding.hpp"
#include "util/error.hpp"

namespace kestrine::exposition {

// Appends `in` compressed with `encoding` to `out` (gzip as small as zlib's
// default level makes it, give or take a few per cent, at a fraction of its
// CPU; zstd at level 1; identity copies). An empty input gives a valid empty
// stream.
kestrine::Error Compress(Encoding encoding, std::string_view in, std::string& out);

}  // namespace kestrine::exposition
