/*
 * Looks up the printed forms of a level in one table, with a fallback row for numbers outside it.
 */
#include "logging/level.hpp"

#include <array>

namespace kestrine::logging {

namespace {

struct LevelForms {
  std::string_view word;
  std::string_view upper;
  int color;
};

// Indexed by the number of the level, so the rows must keep the order of the enum, Panic = 0 to
// Trace = 6.
constexpr std::array<LevelForms, 7> kForms{{
    {"panic", "PANIC", 31},
    {"fatal", "FATAL", 31},
    {"error", "ERROR", 31},
    {"warning", "WARNING", 33},
    {"info", "INFO", 36},
    {"debug", "DEBUG", 37},
    {"trace", "TRACE", 37},
}};
constexpr LevelForms kUnknown{"unknown", "UNKNOWN", 36};

const LevelForms& formsOf(Level level) {
  // A negative level wraps to a huge index, so the one comparison below covers both ends.
  auto i = static_cast<std::size_t>(static_cast<int>(level));
  return i < kForms.size() ? kForms[i] : kUnknown;
}

}  // namespace

std::string_view LevelWord(Level level) { return formsOf(level).word; }
std::string_view LevelUpperWord(Level level) { return formsOf(level).upper; }
std::string_view LevelTag(Level level) { return formsOf(level).upper.substr(0, 4); }
int LevelColor(Level level) { return formsOf(level).color; }

}  // namespace kestrine::logging
