#pragma once

// Shell completion: the scripts and the candidates they ask the program for.

#include <string>
#include <vector>

#include "cli/application.hpp"

namespace kestrine::cli {

std::string BashCompletionScript(const std::string& name);
std::string ZshCompletionScript(const std::string& name);

// Candidates for the words typed so far (`words` without the first
// argument): visible long options when the current word, or else the
// previous one, starts with "--" and does not name an option. Separated by
// line ends, without a final one.
std::string CompletionCandidates(const App& app, const std::vector<std::string>& words);

}  // namespace kestrine::cli
