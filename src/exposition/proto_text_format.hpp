#pragma once

// Strings and doubles as the protocol-buffer text form writes them.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::exposition {

// Room that FormatProtoTextDouble needs at most.
inline constexpr std::size_t kProtoTextDoubleChars = 32;

// The contents of a quoted string: quotes, backslashes and control bytes
// escaped, UTF-8 left readable.
void AppendProtoTextString(std::string& out, std::string_view s);

// 15 significant digits when they read back exactly, else 17; "nan", "inf",
// "-inf". Writes into `buf` (kProtoTextDoubleChars long), returns the length.
std::size_t FormatProtoTextDouble(double v, char* buf);
void AppendProtoTextDouble(std::string& out, double v);

}  // namespace kestrine::exposition
