#pragma once

// kestrine-check's command line: which files to check, and how it answers.

#include <string>
#include <vector>

#include "check/volume_list_check.hpp"
#include "util/error.hpp"

namespace kestrine::check {

struct CheckArgs {
  std::vector<std::string> volumeLists;  // empty: the fixed path
  std::string configPath;                // empty: no configuration file
  bool allowWarnings = false;            // warnings alone exit 0
  bool quiet = false;                    // no summary line
  bool help = false;
};

// Exit status of a command line that cannot be run.
inline constexpr int kUsageStatus = 3;

// Parses the arguments after the program name; an error names the word.
Result<CheckArgs> ParseCheckArgs(const std::vector<std::string>& args);

const char* CheckUsage();

// Runs the checks, writes the findings to `err` and a summary to `out`, and
// returns the exit status: 0, 1 (warnings) or 2 (refused).
int RunCheck(const CheckArgs& args, const VolumeListCheck& options, std::string& out, std::string& err);

// The program: arguments in, exit status out, standard streams written.
int CheckMain(int argc, char** argv);

}  // namespace kestrine::check
