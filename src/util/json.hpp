#pragma once

#include <string>
#include <string_view>

namespace kestrine::util {

// Appends `s` as a JSON string literal, escaping <, > and & as \u003c,
// \u003e and \u0026 so the text is safe inside HTML.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace kestrine::util
