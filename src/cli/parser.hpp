#pragma once

// The whole parse of a command line against an application description. It
// never exits and touches no process state: the environment comes in as
// values and the outputs go back as texts.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/application.hpp"
#include "cli/args_file.hpp"

namespace kestrine::cli {

struct ParseEnv {
  std::optional<std::string> columns;  // COLUMNS, when set
  int stderrColumns = 0;               // terminal widths; 0 when not a terminal
  int stdoutColumns = 0;
  ArgsFileReader readArgsFile;         // empty: the file system
};

struct ParseOutcome {
  enum Kind { Accepted, Exit };
  Kind kind = Accepted;
  int exitStatus = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
  // Accepted: the value of every option given or defaulted, by long name.
  std::map<std::string, OptionValue, std::less<>> values;
};

// Parses `words` (argv without argv[0]). A rejection gives Exit with status
// 1 and one line "<name>: error: <message>, try --help"; a help or other
// generated text gives Exit with status 0 and the text.
ParseOutcome Parse(const App& app, const std::vector<std::string>& words, const ParseEnv& env);

// Hands the accepted values to the options' stores.
void ApplyValues(const App& app, const ParseOutcome& outcome);

}  // namespace kestrine::cli
