/*
 * Splits command-line words into tokens and replaces each @path word with the lines of that file.
 * nextWord() supplies raw words, first from a put-back remainder, then from the innermost open
 * file, then from the argument list. Next() classifies them and calls expand() to open files. The
 * files form a stack, so a nested one is read to its end before its parent goes on.
 */
#include "cli/word_lexer.hpp"

#include <utility>

#include "util/quote.hpp"

namespace kestrine::cli {

WordLexer::WordLexer(const App& app, const std::vector<std::string>& words, ArgsFileReader reader)
    : app_(app), words_(words), reader_(reader ? std::move(reader) : ArgsFileReader(ReadArgsFile)) {}

// The returned view points into `buf_` and holds only until the next call.
std::optional<std::string_view> WordLexer::nextWord() {
  if (putBack_) {
    putBack_ = false;
    return std::string_view(buf_).substr(off_);
  }
  while (!files_.empty()) {
    FileSource& f = files_.back();
    if (f.pos >= f.content.size()) {
      files_.pop_back();
      continue;
    }
    std::size_t end = f.content.find('\n', f.pos);
    if (end == std::string::npos) end = f.content.size();
    std::string_view line(f.content.data() + f.pos, end - f.pos);
    // Steps over the line end. After a last line without one, this lands past the size, which the
    // >= test above accepts.
    f.pos = end + 1;
    // Only a "#" in the first column makes a comment, even after "--". Empty lines are not
    // skipped; they become empty arguments.
    if (!line.empty() && line.front() == '#') continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    buf_.assign(line);
    off_ = 0;
    // Remembers how deep the word's source is, so that expand() can give a file it names the next
    // depth.
    wordDepth_ = f.depth;
    return std::string_view(buf_);
  }
  if (next_ >= words_.size()) return std::nullopt;
  buf_ = words_[next_++];
  off_ = 0;
  wordDepth_ = 0;
  return std::string_view(buf_);
}

bool WordLexer::expand(std::string_view pathText) {
  std::string path(pathText);
  // Words from the command line have depth 0, so a file named there gets depth 1. This limit also
  // stops a file that names itself.
  if (wordDepth_ + 1 > kMaxArgsFileNesting) {
    error_ = ArgsFileReadError(path, "argument files nested more than " +
                                         std::to_string(kMaxArgsFileNesting) + " deep")
                 .Message();
    return false;
  }
  if (filesRead_ >= kMaxArgsFiles) {
    error_ = ArgsFileReadError(path, "more than " + std::to_string(kMaxArgsFiles) + " argument files")
                 .Message();
    return false;
  }
  ++filesRead_;
  // `bytesRead_` grows only after the size check below, so it stays within the limit and the
  // subtraction cannot wrap. The reader may return one byte more than the budget, which is how an
  // excess shows.
  std::size_t budget = kMaxArgsFileBytes - bytesRead_;
  Result<std::string> content = reader_(path, budget);
  if (!content) {
    error_ = content.error().Message();
    return false;
  }
  if (content->size() > budget) {
    error_ = ArgsFileReadError(path, "argument files larger than 64 MiB in all").Message();
    return false;
  }
  bytesRead_ += content->size();
  // The file replaces the word whole, so a bad line fails it wherever it is.
  for (std::size_t pos = 0; pos < content->size();) {
    std::size_t end = content->find('\n', pos);
    if (end == std::string::npos) end = content->size();
    if (end - pos > kMaxArgsFileLine) {
      error_ = ArgsFileReadError(path, "line longer than 64 KiB").Message();
      return false;
    }
    pos = end + 1;
  }
  files_.push_back(FileSource{std::move(path), std::move(*content), 0, wordDepth_ + 1});
  return true;
}

Token WordLexer::Next() {
  for (;;) {
    std::optional<std::string_view> next = nextWord();
    if (!next) return Token{};
    std::string_view word = *next;
    // Past "--" nothing is special any more: "-x" and "@path" come through as plain arguments.
    if (argsOnly_) return Token{Token::kArg, std::string(word), std::nullopt};
    if (word == "--") {
      argsOnly_ = true;
      continue;
    }
    if (word.starts_with("--")) {
      std::string_view name = word.substr(2);
      // Only the first "=" splits: `--a=b=c` gives "a" and "b=c". `--a=` gives an empty value,
      // which differs from no value.
      std::size_t eq = name.find('=');
      if (eq == std::string_view::npos) return Token{Token::kLong, std::string(name), std::nullopt};
      return Token{Token::kLong, std::string(name.substr(0, eq)), std::string(name.substr(eq + 1))};
    }
    if (word == "-") return Token{Token::kShort, "", std::nullopt};
    if (word.starts_with("-")) {
      // Takes a whole UTF-8 character, so an error message can show it intact.
      std::size_t length = 1;
      util::DecodeChar(word.substr(1), length);
      // Copied now, because the put-back below overwrites its last byte in `buf_`.
      std::string c(word.substr(1, length));
      std::string_view rest = word.substr(1 + length);
      const OptionSpec* decl = length == 1 ? app_.FindShort(word[1]) : nullptr;
      // The rest of the word belongs to an option that takes a value: `-sabc` gives "s" with
      // "abc". With nothing left, the parser takes the value from the next token.
      if (decl != nullptr && decl->takesValue()) {
        if (rest.empty()) return Token{Token::kShort, std::move(c), std::nullopt};
        return Token{Token::kShort, std::move(c), std::string(rest)};
      }
      if (!rest.empty()) {
        // "-hs" reads as "-h" then "-s": the last byte of "h" becomes the dash.
        off_ += length;
        buf_[off_] = '-';
        putBack_ = true;
      }
      return Token{Token::kShort, std::move(c), std::nullopt};
    }
    if (word.starts_with("@")) {
      if (word.size() == 1) return Token{Token::kError, "expected @ file to expand arguments from", std::nullopt};
      if (!expand(word.substr(1))) return Token{Token::kError, error_, std::nullopt};
      // The next turn reads the file's first line, or the following word if the file is empty.
      continue;
    }
    return Token{Token::kArg, std::string(word), std::nullopt};
  }
}

}  // namespace kestrine::cli
