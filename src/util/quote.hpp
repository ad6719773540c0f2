#pragma once

// Double-quoted text with backslash escapes, and the UTF-8 decoding it rests on.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::util {

// Appends `text` in double quotes with backslash escapes: \" \\, \n \r \t
// \a \b \f \v, \xhh for other control bytes and bytes that are not valid
// UTF-8, \uhhhh or \Uhhhhhhhh for other non-printable characters.
void AppendQuoted(std::string& out, std::string_view text);

// `text` quoted as AppendQuoted does.
std::string Quote(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool ValidUtf8(std::string_view text);

// Number of characters in UTF-8 `text`; each invalid byte counts as one.
std::size_t CharCount(std::string_view text);

// Decodes one UTF-8 character at the start of `text` (not empty). Returns
// the code point and sets `width`; an invalid sequence gives -1, width 1.
int DecodeChar(std::string_view text, std::size_t& width);

// False for control, format, separator (other than the ASCII space),
// private-use and non-character code points.
bool IsPrintable(int codePoint);

}  // namespace kestrine::util
