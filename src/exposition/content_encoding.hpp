#pragma once

// Choosing the reply's compression from the Accept-Encoding header.

#include <string_view>

namespace kestrine::exposition {

enum class Encoding { Identity, Gzip, Zstd };

// Offers identity, gzip and zstd in that order: the coding with the highest
// q wins, "*" stands for any offer, a tie goes to the earlier offer, and a
// best q of 0 (or no header) gives identity.
Encoding NegotiateEncoding(std::string_view acceptEncoding);

// "identity", "gzip" or "zstd".
std::string_view EncodingName(Encoding e);

}  // namespace kestrine::exposition
