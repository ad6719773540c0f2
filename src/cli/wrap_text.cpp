#include "cli/wrap_text.hpp"

#include <algorithm>
#include <cstdint>

#include "util/quote.hpp"

namespace kestrine::cli {

namespace {

struct Cost {
  std::int64_t excess = 0;  // squared excess of lines wider than the width
  std::int64_t slack = 0;   // squared free columns and punctuation penalties

  friend bool operator<(const Cost& a, const Cost& b) {
    return a.excess != b.excess ? a.excess < b.excess : a.slack < b.slack;
  }
  Cost operator+(const Cost& o) const { return {excess + o.excess, slack + o.slack}; }
};

constexpr std::int64_t kNoPunctuation = 64;

bool endsInPunctuation(std::string_view word) {
  char c = word.back();
  return c == '.' || c == ',' || c == ':' || c == ';';
}

std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, int width) {
  std::vector<std::string_view> words = splitWords(text);
  const std::size_t n = words.size();
  std::vector<std::int64_t> length(n);
  for (std::size_t i = 0; i < n; ++i) length[i] = static_cast<std::int64_t>(util::CharCount(words[i]));
  // The bounds keep the squared costs far from overflowing.
  const std::int64_t w = std::clamp(width, 1, 1 << 20);

  // best[i]: cheapest layout of words[i..n); next[i]: end of its first line.
  std::vector<Cost> best(n + 1);
  std::vector<std::size_t> next(n + 1, n);
  for (std::size_t i = n; i-- > 0;) {
    bool found = false;
    std::int64_t lineWidth = -1;
    for (std::size_t j = i + 1; j <= n; ++j) {
      lineWidth += 1 + length[j - 1];
      if (lineWidth > w && j > i + 1) break;  // only a single word may overflow
      Cost line;
      if (lineWidth > w) {
        line.excess = (lineWidth - w) * (lineWidth - w);
      } else if (j < n) {
        line.slack = (w - lineWidth) * (w - lineWidth) + (endsInPunctuation(words[j - 1]) ? 0 : kNoPunctuation);
      }
      Cost total = line + best[j];
      // "<=" keeps the later break on a tie: the longer first line.
      if (!found || !(best[i] < total)) {
        best[i] = total;
        next[i] = j;
        found = true;
      }
    }
  }

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; i = next[i]) {
    std::string line;
    for (std::size_t k = i; k < next[i]; ++k) {
      if (k > i) line += ' ';
      line.append(words[k]);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kestrine::cli
