/*
 * Builds the shell scripts that hook a program into Tab completion, and answers the query those
 * scripts send back. The generated function runs the program with --completion-bash and the words
 * typed so far, then lets compgen filter the reply by the current word. Zsh loads bashcompinit and
 * reuses the same function.
 */
#include "cli/completion.hpp"

#include <optional>
#include <string_view>

namespace kestrine::cli {

namespace {

std::string completionFunction(const std::string& name) {
  const std::string fn = "_" + name + "_bash_autocomplete";
  return fn +
         "() {\n"
         "    local cur opts\n"
         "    COMPREPLY=()\n"
         "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
         "    opts=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:$COMP_CWORD}\")\n"
         "    COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n"
         "    return 0\n"
         "}\n"
         "complete -F " +
         fn + " " + name + "\n";
}

}  // namespace

std::string BashCompletionScript(const std::string& name) { return "\n" + completionFunction(name) + "\n"; }

std::string ZshCompletionScript(const std::string& name) {
  return "\n#compdef " + name +
         "\n"
         "autoload -U compinit && compinit\n"
         "autoload -U bashcompinit && bashcompinit\n"
         "\n" +
         completionFunction(name);
}

std::string CompletionCandidates(const App& app, const std::vector<std::string>& words) {
  std::optional<std::string_view> name;
  if (!words.empty() && words.back().starts_with("--")) {
    name = std::string_view(words.back()).substr(2);
  } else if (words.size() >= 2 && words[words.size() - 2].starts_with("--")) {
    name = std::string_view(words[words.size() - 2]).substr(2);
  }
  // A name that is already an option gives no candidates: for `--config fo` the previous word
  // yields "config", and the reply is empty. Otherwise the visible options are listed whole, since
  // compgen does the prefix matching.
  if (!name || app.Find(*name) != nullptr) return "";
  std::string out;
  for (const OptionSpec& o : app.options()) {
    if (o.hidden) continue;
    if (!out.empty()) out += '\n';
    out += "--" + o.longName;
  }
  return out;
}

}  // namespace kestrine::cli
