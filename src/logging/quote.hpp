#pragma once

// The bare-or-quoted rule of the key=value start-up lines.

#include <string>
#include <string_view>

namespace kestrine::logging {

// True unless `text` is empty or made only of ASCII letters, digits and
// "-._/@^+".
bool NeedsQuoting(std::string_view text);

// Appends `text` bare when it needs no quoting, quoted otherwise.
void AppendValue(std::string& out, std::string_view text);

}  // namespace kestrine::logging
