#pragma once

// HTTP list headers: comma-separated elements, each a value followed by
// ";name=value" parameters, weighted by a "q" parameter.

#include <optional>
#include <string_view>

#include "util/ascii.hpp"

namespace kestrine::util {

// Calls fn(element) for each comma-separated element of `list`, blanks
// trimmed; empty elements are passed on too.
template <class Fn>
void ForEachListElement(std::string_view list, Fn fn) {
  while (true) {
    const std::size_t comma = list.find(',');
    fn(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Calls fn(name, value) for each ';'-separated parameter of `params` that
// has an "=", both sides trimmed.
template <class Fn>
void ForEachListParam(std::string_view params, Fn fn) {
  while (true) {
    const std::size_t semi = params.find(';');
    const std::string_view param = params.substr(0, semi);
    if (const std::size_t eq = param.find('='); eq != std::string_view::npos) {
      fn(TrimBlanks(param.substr(0, eq)), TrimBlanks(param.substr(eq + 1)));
    }
    if (semi == std::string_view::npos) return;
    params.remove_prefix(semi + 1);
  }
}

// A weight in its strict form: "0" or "1", optionally followed by "." and
// digits; nothing when `text` (blanks trimmed) is not of that form.
std::optional<double> ParseQValue(std::string_view text);

// A weight read as any decimal number, the way media ranges have always been
// read; 0 when `text` (blanks trimmed) is not a number.
double ParseLooseQValue(std::string_view text);

}  // namespace kestrine::util
