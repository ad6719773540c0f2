/*
 * Keeps the options of a command line in the order declared and finds them by long or short name
 * with a linear search. The constructor declares the parser's own options through the same Declare
 * as later ones, so these come first and their long names cannot be taken over.
 */
#include "cli/application.hpp"

#include <utility>

namespace kestrine::cli {

App::App(std::string name) : name_(std::move(name)) {
  // Leaves `kind` at kBool and `store` empty, so these options take no value and write to no
  // target.
  auto builtin = [this](std::string_view longName, std::string help, bool hidden) {
    OptionSpec decl;
    decl.longName = std::string(longName);
    decl.defaultText = "false";
    decl.help = std::move(help);
    decl.hidden = hidden;
    Declare(std::move(decl));
  };
  builtin(kHelp, "Show context-sensitive help (also try --help-long and --help-man).", false);
  builtin(kHelpLong, "Generate long help.", true);
  builtin(kHelpMan, "Generate a man page.", true);
  builtin(kCompletionBash, "Output possible completions for the given args.", true);
  builtin(kCompletionScriptBash, "Generate completion script for bash.", true);
  builtin(kCompletionScriptZsh, "Generate completion script for ZSH.", true);
}

void App::Declare(OptionSpec decl) {
  // Only long names are compared. If two options share a short name, FindShort returns the one
  // declared first.
  if (Find(decl.longName) != nullptr) return;
  // Growing the vector may move its elements, so pointers from Find and FindShort hold only until
  // the next Declare. Positions from IndexOf stay right, as nothing is removed or reordered.
  options_.push_back(std::move(decl));
}

OptionSpec* App::Find(std::string_view longName) {
  int i = IndexOf(longName);
  return i < 0 ? nullptr : &options_[static_cast<std::size_t>(i)];
}

const OptionSpec* App::Find(std::string_view longName) const {
  int i = IndexOf(longName);
  return i < 0 ? nullptr : &options_[static_cast<std::size_t>(i)];
}

const OptionSpec* App::FindShort(char shortName) const {
  // 0 marks an option without a short form; searching for it would return the first such option.
  if (shortName == 0) return nullptr;
  for (const OptionSpec& o : options_) {
    if (o.shortName == shortName) return &o;
  }
  return nullptr;
}

int App::IndexOf(std::string_view longName) const {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].longName == longName) return static_cast<int>(i);
  }
  return -1;
}

std::string AppName(std::string_view argv0) {
  if (argv0.empty()) return ".";
  while (argv0.size() > 1 && argv0.back() == '/') argv0.remove_suffix(1);
  // Text made only of slashes has been cut to "/" by now, and the step below would leave nothing
  // of it. "/usr/bin/app/" arrives as "/usr/bin/app" and becomes "app".
  if (argv0 == "/") return "/";
  std::size_t slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  return std::string(argv0);
}

}  // namespace kestrine::cli
