#pragma once

// Choosing the exposition format from the Accept header, and writing it.

#include <string>
#include <string_view>

#include "exposition/gather_result.hpp"

namespace kestrine::exposition {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };

struct FormatChoice {
  Format format = Format::Text;
  // The name escaping scheme the scraper asked for; it only shows in the
  // Content-Type since our names never need escaping.
  std::string_view escaping = "underscores";
};

// Tries the header's media ranges from the most preferred down and takes the
// first that names a format we write; the text format when none does. An
// "escaping" parameter with a known scheme on any range tried up to the
// choice sets the scheme.
FormatChoice NegotiateFormat(std::string_view accept);

// For example "text/plain; version=0.0.4; charset=utf-8; escaping=underscores".
std::string ContentType(const FormatChoice& choice);

// Appends the families of `g` in `format`.
void Encode(Format format, const GatherResult& g, std::string& out);

}  // namespace kestrine::exposition
