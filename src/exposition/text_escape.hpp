#pragma once

// Escaping rules of the text exposition and of quoted texts in messages.

#include <string>
#include <string_view>

namespace kestrine::exposition {

// Help text: backslash and line feed are escaped.
void AppendEscapedHelp(std::string& out, std::string_view help);

// Label value: backslash, double quote and line feed are escaped.
void AppendEscapedLabelValue(std::string& out, std::string_view value);

}  // namespace kestrine::exposition
