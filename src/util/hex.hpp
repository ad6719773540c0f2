#pragma once

// Hexadecimal digits for the escapers and percent-decoders.

#include <string>

namespace kestrine::util {

// Appends the two hex digits of `byte`, in lower case unless `upper`.
void AppendHexByte(std::string& out, unsigned char byte, bool upper = false);

// The lower-case hex digit of `nibble` (0 to 15).
char HexDigit(unsigned nibble);

// The value of hex digit `c` in either case, or -1 when it is none.
int HexValue(char c);

}  // namespace kestrine::util
