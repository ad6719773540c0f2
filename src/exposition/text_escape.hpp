#pragma once

// Escaping rules of the text exposition and of quoted texts in messages.

#include <string>
#include <string_view>

namespace kestrine::exposition {

// Help text: backslash and line feed are escaped.
void AppendEscapedHelp(std::string& out, std::string_view help);

// Label value: backslash, double quote and line feed are escaped.
void AppendEscapedLabelValue(std::string& out, std::string_view value);

// A double-quoted text for error messages: like a label value, and any other
// control byte or invalid UTF-8 byte as \xHH so that messages stay readable.
void AppendQuoted(std::string& out, std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool ValidUtf8(std::string_view text);

}  // namespace kestrine::exposition
