#pragma once

// The words, tags and colours under which each level is printed.

#include <string_view>

#include "logging/log.hpp"

namespace kestrine::logging {

// "panic" ... "trace"; "unknown" outside the table.
std::string_view LevelWord(Level level);
// "PANIC" ... "TRACE"; "UNKNOWN" outside the table.
std::string_view LevelUpperWord(Level level);
// The first four letters of the upper-case word: "PANI", "WARN", "INFO".
std::string_view LevelTag(Level level);
// ANSI colour code used on a terminal: 31 red, 33 yellow, 36 blue, 37 grey.
int LevelColor(Level level);

}  // namespace kestrine::logging
