#pragma once

// The description of a command line: the application's name and its options
// in declaration order, which is also the order of the help.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/duration.hpp"

namespace kestrine::cli {

enum class ValueKind { kBool, kText, kDuration, kInteger };

// A converted option value; its alternative follows the option's ValueKind.
using OptionValue = std::variant<bool, std::string, util::Duration, std::int64_t>;

struct OptionSpec {
  std::string longName;     // without the leading "--"
  char shortName = 0;       // 0: no short form
  ValueKind kind = ValueKind::kBool;
  std::string defaultText;  // empty: no default, the target keeps its zero value
  std::string help;
  bool hidden = false;      // left out of the help, the man page and the candidates
  // Where an accepted value lands; may be empty.
  std::function<void(const OptionValue&)> store;

  bool takesValue() const { return kind != ValueKind::kBool; }
};

// An application starts with the parser's own options: --help and the
// hidden --help-long, --help-man, --completion-bash,
// --completion-script-bash and --completion-script-zsh.
class App {
 public:
  explicit App(std::string name = "kestrine");

  // Appends an option. A long name that is already declared keeps its first
  // declaration, so running an initialiser twice changes nothing.
  void Declare(OptionSpec decl);

  OptionSpec* Find(std::string_view longName);
  const OptionSpec* Find(std::string_view longName) const;
  const OptionSpec* FindShort(char shortName) const;
  // Position in declaration order, or -1.
  int IndexOf(std::string_view longName) const;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::vector<OptionSpec>& options() const { return options_; }

 private:
  std::string name_;
  std::vector<OptionSpec> options_;
};

// Long names of the parser's own options.
inline constexpr std::string_view kHelp = "help";
inline constexpr std::string_view kHelpLong = "help-long";
inline constexpr std::string_view kHelpMan = "help-man";
inline constexpr std::string_view kCompletionBash = "completion-bash";
inline constexpr std::string_view kCompletionScriptBash = "completion-script-bash";
inline constexpr std::string_view kCompletionScriptZsh = "completion-script-zsh";

// The application name from argv[0]: its last element once trailing "/" are
// removed; "." for an empty text and "/" for one made only of slashes.
std::string AppName(std::string_view argv0);

}  // namespace kestrine::cli
