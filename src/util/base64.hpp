#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrine::util {

// Decodes standard base64 ("A-Za-z0-9+/", padded with "=" to a multiple of
// four); nullopt for anything else, stray blanks and line ends included.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace kestrine::util
