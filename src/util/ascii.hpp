#pragma once

// ASCII-only text helpers: protocol names and system texts are ASCII, and a
// locale must not change how they compare.

#include <string>
#include <string_view>

namespace kestrine::util {

// True for '0' to '9' only, whatever the locale.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `a` and `b` are equal but for the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// `c` in lower case when it is an ASCII capital, otherwise `c`.
char LowerAscii(char c);

// `text` with every ASCII capital in lower case.
std::string LowerAscii(std::string_view text);

// `text` with its first letter in lower case: system error texts start with
// a capital, and the program's messages continue them after a colon.
std::string LowerFirst(std::string text);

// Removes blanks and tabs from both ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace kestrine::util
