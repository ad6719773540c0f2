#pragma once

// Text quoting for the key=value start-up lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::logging {

// True unless `text` is empty or made only of ASCII letters, digits and
// "-._/@^+".
bool NeedsQuoting(std::string_view text);

// Appends `text` in double quotes with backslash escapes: \" \\, \n \r \t
// \a \b \f \v, \xhh for other control bytes and bytes that are not valid
// UTF-8, \uhhhh or \Uhhhhhhhh for other non-printable characters.
void AppendQuoted(std::string& out, std::string_view text);

// Appends `text` bare when it needs no quoting, quoted otherwise.
void AppendValue(std::string& out, std::string_view text);

// Number of characters in UTF-8 `text`; each invalid byte counts as one.
std::size_t CharCount(std::string_view text);

// Decodes one UTF-8 character at the start of `text` (not empty). Returns
// the code point and sets `width`; an invalid sequence gives -1, width 1.
int DecodeChar(std::string_view text, std::size_t& width);

// False for control, format, separator (other than the ASCII space),
// private-use and non-character code points.
bool IsPrintable(int codePoint);

}  // namespace kestrine::logging
