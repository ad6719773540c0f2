#pragma once

// A URI's password never reaches a message in the clear.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrine::util {

// Where the password of "scheme://user:password@host..." lies in `uri`
// (begin, end), if it has one. A password with a "/", "?" or "#" in it,
// which ends the authority early, still counts up to the last "@".
std::optional<std::pair<std::size_t, std::size_t>> PasswordSpan(std::string_view uri);

// `uri` with its password replaced by "xxxxx": "https://admin:xxxxx@host/m".
// Anything without a password comes back unchanged.
std::string RedactURI(std::string_view uri);

}  // namespace kestrine::util
