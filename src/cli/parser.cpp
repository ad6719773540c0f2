/*
 * Turns command-line words into typed option values, or into a text to print and an exit status.
 * match() pulls tokens from the WordLexer and records options up to the first error; Parse()
 * converts defaults and given values, then chooses one outcome by a fixed precedence. Errors are
 * held instead of returned at once, because some requests outrank them. Storing the accepted
 * values is a separate step, ApplyValues().
 */
#include "cli/parser.hpp"

#include <utility>

#include "cli/completion.hpp"
#include "cli/help.hpp"
#include "cli/parse_integer.hpp"
#include "cli/word_lexer.hpp"
#include "util/redact_uri.hpp"

namespace kestrine::cli {

namespace {

// One matched option, or the point where an option came back a second time.
struct Element {
  // Index into app.options(); match() records an element only after finding the option, so -1 does
  // not reach `elements`.
  int option = -1;
  std::string value;
  bool repeat = false;
};

// `given` runs parallel to app.options(). It and the flags below keep being updated after the
// first repeat, when `elements` stops growing, so a later request for help still counts.
struct Matches {
  std::vector<Element> elements;  // up to and including the first repeat
  std::vector<bool> given;
  bool help = false;
  bool completion = false;
  int firstGenerated = -1;  // first of the options that print a text
  Error error;
};

// kHelp is left out because it has its own flag, a lower precedence and a different output stream.
bool generatesText(std::string_view name) {
  return name == kHelpLong || name == kHelpMan || name == kCompletionScriptBash || name == kCompletionScriptZsh;
}

void record(const App& app, Matches& m, int option, std::string value) {
  const std::string& name = app.options()[static_cast<std::size_t>(option)].longName;
  if (name == kHelp) m.help = true;
  if (name == kCompletionBash) m.completion = true;
  if (m.firstGenerated < 0 && generatesText(name)) m.firstGenerated = option;
  // Elements past the first repeat are never converted, so a long command
  // line keeps no more than one element per option.
  bool repeat = m.given[static_cast<std::size_t>(option)];
  m.given[static_cast<std::size_t>(option)] = true;
  // Only the last element can be a repeat, as nothing is added after one.
  if (!m.elements.empty() && m.elements.back().repeat) return;
  m.elements.push_back(Element{option, std::move(value), repeat});
}

// Splits and matches up to the first error, which it keeps.
Matches match(const App& app, const std::vector<std::string>& words, const ParseEnv& env) {
  Matches m;
  m.given.assign(app.options().size(), false);
  WordLexer lexer(app, words, env.readArgsFile);
  for (;;) {
    Token t = lexer.Next();
    if (t.kind == Token::kEnd) break;
    if (t.kind == Token::kError) {
      m.error = Error::New(t.text);
      break;
    }
    if (t.kind == Token::kArg) {
      // A stray word may be a scrape URI that lost its option; the message
      // shows no password.
      m.error = Error::New("unexpected " + util::RedactURI(t.text));
      break;
    }
    int option = -1;
    bool negated = false;
    std::string typed;
    if (t.kind == Token::kLong) {
      typed = "--" + t.text;
      option = app.IndexOf(t.text);
      // Tried only when the full name is unknown, so an option really called "no-..." would win.
      // `--no-insecure` finds the boolean insecure and records "false"; an option that takes a
      // value cannot be negated.
      if (option < 0 && t.text.starts_with("no-")) {
        const OptionSpec* plain = app.Find(std::string_view(t.text).substr(3));
        if (plain != nullptr && !plain->takesValue()) {
          option = app.IndexOf(plain->longName);
          negated = true;
        }
      }
      if (option < 0) {
        m.error = Error::New("unknown long flag '" + typed + "'");
        break;
      }
    } else {
      typed = "-" + t.text;
      // A short name is one byte, so a multi-byte character never matches. Neither does a lone
      // "-", which arrives with empty text and is reported as '-'.
      const OptionSpec* decl = t.text.size() == 1 ? app.FindShort(t.text[0]) : nullptr;
      if (decl == nullptr) {
        m.error = Error::New("unknown short flag '" + typed + "'");
        break;
      }
      option = app.IndexOf(decl->longName);
    }
    const OptionSpec& decl = app.options()[static_cast<std::size_t>(option)];
    if (!decl.takesValue()) {
      // Recorded before the stray value is looked at, so an option that prints a generated text
      // still takes effect: Parse() looks for it ahead of the error.
      record(app, m, option, negated ? "false" : "true");
      // A value attached to a boolean is a stray argument.
      if (t.value) {
        m.error = Error::New("unexpected " + util::RedactURI(*t.value));
        break;
      }
      continue;
    }
    if (t.value) {
      record(app, m, option, std::move(*t.value));
      continue;
    }
    // The value must be the next plain argument. `--config --insecure` and a final `--config` both
    // fail here, while `--config -- x` gives "x", because the lexer consumes the "--".
    Token v = lexer.Next();
    if (v.kind == Token::kError) {
      m.error = Error::New(v.text);
      break;
    }
    if (v.kind != Token::kArg) {
      m.error = Error::New("expected argument for flag '" + typed + "'");
      break;
    }
    record(app, m, option, std::move(v.text));
  }
  return m;
}

Result<OptionValue> convert(const OptionSpec& decl, const std::string& text) {
  switch (decl.kind) {
    case ValueKind::kBool:
      // The text is the "true" or "false" set by match(), or the declared default; anything but
      // "true" reads as false.
      return OptionValue(text == "true");
    case ValueKind::kText:
      return OptionValue(text);
    case ValueKind::kDuration: {
      Result<util::Duration> d = util::ParseDuration(text);
      if (!d) return d.error();
      return OptionValue(*d);
    }
    case ValueKind::kInteger: {
      Result<std::int64_t> n = ParseInteger(text);
      if (!n) return n.error();
      return OptionValue(*n);
    }
  }
  return Error::New("unknown value kind");
}

ParseOutcome exitWith(int status, std::string out, std::string err) {
  ParseOutcome o;
  o.kind = ParseOutcome::Exit;
  o.exitStatus = status;
  o.out = std::move(out);
  o.err = std::move(err);
  return o;
}

ParseOutcome reject(const App& app, const Error& error) {
  return exitWith(1, "", app.name() + ": error: " + error.Message() + ", try --help\n");
}

std::string generatedText(const App& app, std::string_view name, const ParseEnv& env) {
  if (name == kHelpLong) return RenderHelp(app, TotalWidth(env.columns, env.stdoutColumns));
  if (name == kHelpMan) return RenderManPage(app);
  if (name == kCompletionScriptBash) return BashCompletionScript(app.name());
  return ZshCompletionScript(app.name());
}

}  // namespace

ParseOutcome Parse(const App& app, const std::vector<std::string>& words, const ParseEnv& env) {
  Matches m = match(app, words, env);
  const std::vector<OptionSpec>& options = app.options();

  ParseOutcome accepted;
  Error valueError;
  // With help requested no path below reaches the accepted result, so the defaults are not needed.
  if (!m.help) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      // An option with no default and no given value gets no entry, and its store is not called
      // later.
      if (m.given[i] || options[i].defaultText.empty()) continue;
      Result<OptionValue> v = convert(options[i], options[i].defaultText);
      if (!v) {
        // Keeps the first bad default in declaration order; the loop over given options then stops
        // at once.
        if (!valueError) valueError = v.error();
        continue;
      }
      accepted.values[options[i].longName] = std::move(*v);
    }
  }
  for (const Element& e : m.elements) {
    if (valueError) break;
    const OptionSpec& decl = options[static_cast<std::size_t>(e.option)];
    // Elements are handled in typed order, so a bad value before the repeat is reported instead of
    // it.
    if (e.repeat) {
      valueError = Error::New("flag '" + decl.longName + "' cannot be repeated");
      break;
    }
    Result<OptionValue> v = convert(decl, e.value);
    if (!v) {
      valueError = v.error();
      break;
    }
    accepted.values[decl.longName] = std::move(*v);
  }

  // The order of these tests is the precedence: completion, generated text, syntax error, help,
  // bad value. So `--help` followed by an unknown flag reports the flag, while `--help
  // --rate_limit_size=x` prints the help. Completion comes first because the words being completed
  // may themselves name an option that prints a text.
  if (!m.completion && m.firstGenerated >= 0) {
    return exitWith(0, generatedText(app, options[static_cast<std::size_t>(m.firstGenerated)].longName, env), "");
  }
  if (m.completion) {
    // Drops the first word, where the completion scripts put --completion-bash. The check for
    // empty keeps the iterator in range.
    std::vector<std::string> typed(words.begin() + (words.empty() ? 0 : 1), words.end());
    return exitWith(0, CompletionCandidates(app, typed), "");
  }
  if (m.error) return reject(app, m.error);
  // This help goes to standard error and is wrapped to that stream's width; the generated texts go
  // to standard output.
  if (m.help) return exitWith(0, "", RenderHelp(app, TotalWidth(env.columns, env.stderrColumns)));
  if (valueError) return reject(app, valueError);
  return accepted;
}

void ApplyValues(const App& app, const ParseOutcome& outcome) {
  for (const OptionSpec& decl : app.options()) {
    auto it = outcome.values.find(decl.longName);
    // Options without a value keep what their target held, and options without a store are passed
    // over.
    if (it != outcome.values.end() && decl.store) decl.store(it->second);
  }
}

}  // namespace kestrine::cli
