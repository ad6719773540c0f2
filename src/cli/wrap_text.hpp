#pragma once

// Minimum-cost line breaking for help texts.

#include <string>
#include <string_view>
#include <vector>

namespace kestrine::cli {

// Splits `text` at blanks into lines of at most `width` characters. A word
// longer than `width` gets a line of its own. Among the possible breaks it
// picks the one that minimises first the squared excess of such lines, then
// the sum over the other lines, the last one excepted, of the squared free
// columns plus 64 for a line that does not end in ".", ",", ":" or ";".
// Ties go to the earliest lines being the longest. Empty text gives no line.
std::vector<std::string> WrapText(std::string_view text, int width);

}  // namespace kestrine::cli
