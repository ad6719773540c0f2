#pragma once

// Splits command-line words into option and argument tokens, expanding
// "@path" argument files on the way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/application.hpp"
#include "cli/args_file.hpp"

namespace kestrine::cli {

struct Token {
  enum Kind { kEnd, kLong, kShort, kArg, kError };
  Kind kind = kEnd;
  // kLong: the name without "--"; kShort: the character (empty for "-");
  // kArg: the word; kError: the message.
  std::string text;
  // kLong: the text after the first "="; kShort: the rest of the word after
  // a short option that takes a value.
  std::optional<std::string> value;
};

// Limits that keep a hostile command line from running away: argument
// files that include each other, or fan out into more files.
inline constexpr std::size_t kMaxArgsFileLine = 64 * 1024;
inline constexpr std::size_t kMaxArgsFileNesting = 16;
inline constexpr std::size_t kMaxArgsFiles = 4096;
inline constexpr std::size_t kMaxArgsFileBytes = 64 * 1024 * 1024;

class WordLexer {
 public:
  // `words` and `app` must outlive the lexer.
  WordLexer(const App& app, const std::vector<std::string>& words, ArgsFileReader reader);

  Token Next();

 private:
  struct FileSource {
    std::string path;
    std::string content;
    std::size_t pos = 0;
    std::size_t depth = 0;  // 1 for a file named on the command line
  };

  // The next raw word, or nullopt at the end. Sets `error_` on failure.
  std::optional<std::string_view> nextWord();
  bool expand(std::string_view path);

  const App& app_;
  const std::vector<std::string>& words_;
  ArgsFileReader reader_;
  std::size_t next_ = 0;
  std::vector<FileSource> files_;
  std::size_t wordDepth_ = 0;  // nesting of the file the last word came from
  std::size_t filesRead_ = 0;
  std::size_t bytesRead_ = 0;
  bool argsOnly_ = false;
  // The current word; a short cluster such as "-hs" is put back by
  // rewriting it in place to "-s", so long clusters stay linear.
  std::string buf_;
  std::size_t off_ = 0;
  bool putBack_ = false;
  std::string error_;
};

}  // namespace kestrine::cli
