#pragma once

// The help and the man page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/application.hpp"

namespace kestrine::cli {

// The help's first column of an option: "-x, --name" or "    --name", then
// "=" and a placeholder for an option that takes a value: its default (text
// defaults quoted) or, without one, the long name in upper case.
std::string FlagColumn(const OptionSpec& option);

// The total width of the help: COLUMNS when it holds an integer, else the
// terminal's column count (0 when there is no terminal), else 80.
int TotalWidth(const std::optional<std::string>& columns, int terminalColumns);

// "usage: <name> [<flags>]", the visible options in two columns with the
// help text wrapped to the total width, and a final empty line.
std::string RenderHelp(const App& app, int totalWidth);

// A roff page with NAME, SYNOPSIS, DESCRIPTION and one tagged paragraph per
// visible option.
std::string RenderManPage(const App& app);

}  // namespace kestrine::cli
