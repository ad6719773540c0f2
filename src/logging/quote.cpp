/*
 * Decides byte by byte whether a value can stand bare in a line, and appends it bare or quoted
 * accordingly.
 */
#include "logging/quote.hpp"

#include <algorithm>

#include "util/quote.hpp"

namespace kestrine::logging {

namespace {
bool isBareChar(unsigned char c) {
  // Bytes of 0x80 and above match nothing here, so "a/b" stays bare while any non-ASCII UTF-8 text
  // is quoted.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}
}  // namespace

bool NeedsQuoting(std::string_view text) {
  return !std::all_of(text.begin(), text.end(),
                      [](char c) { return isBareChar(static_cast<unsigned char>(c)); });
}

void AppendValue(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    util::AppendQuoted(out, text);
  } else {
    out += text;
  }
}

}  // namespace kestrine::logging
