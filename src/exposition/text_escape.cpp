/*
 * Appends text to a caller's string, replacing the characters that would break a line or a quoted
 * value. Both entry points share one loop and differ only in the mapping they pass; neither clears
 * the output first.
 */
#include "exposition/text_escape.hpp"

#include <cstdint>

namespace kestrine::exposition {

namespace {

template <class Special>
void appendEscaped(std::string& out, std::string_view text, Special special) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = special(text[i]);
    if (rep == nullptr) continue;
    // Copies the plain run before the special character in one append; a"b yields a, the
    // replacement, then b.
    out.append(text.data() + start, i - start);
    out.append(rep);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

}  // namespace

void AppendEscapedHelp(std::string& out, std::string_view help) {
  appendEscaped(out, help, [](char c) -> const char* {
    switch (c) {
      case '\\': return "\\\\";
      case '\n': return "\\n";
      default: return nullptr;
    }
  });
}

void AppendEscapedLabelValue(std::string& out, std::string_view value) {
  appendEscaped(out, value, [](char c) -> const char* {
    switch (c) {
      case '\\': return "\\\\";
      case '"': return "\\\"";
      case '\n': return "\\n";
      default: return nullptr;
    }
  });
}


}  // namespace kestrine::exposition
