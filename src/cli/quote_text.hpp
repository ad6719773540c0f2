#pragma once

// UTF-8 helpers for messages and help layout.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::cli {

// `text` in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t
// \v, \xhh for other control bytes and for bytes that are not valid UTF-8,
// \u00hh for C1 controls and \uhhhh for the line and paragraph separators.
std::string QuoteText(std::string_view text);

// Length in bytes of the UTF-8 character at the start of `text` (not
// empty); an invalid sequence counts as one byte.
std::size_t CharLength(std::string_view text);

// Number of characters in `text`; each invalid byte counts as one.
std::size_t CharCount(std::string_view text);

}  // namespace kestrine::cli
