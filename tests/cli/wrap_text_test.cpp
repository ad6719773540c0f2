#include "cli/wrap_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrine::cli {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapTextTest, ChoosesTheCheapestBreaks) {
  struct Case {
    std::string text;
    int width;
    Lines want;
  };
  const Case cases[] = {
      {"", 10, {}},
      {"   ", 10, {}},
      {"one", 10, {"one"}},
      {"  one \t two\n", 10, {"one two"}},
      // Greedy would give "aaa bb" / "cc": squared free columns favour balance.
      {"aaa bb cc ddddd", 6, {"aaa", "bb cc", "ddddd"}},
      // A line may end early to end in punctuation.
      {"aaa bbb. cc dddd eeee", 12, {"aaa bbb.", "cc dddd eeee"}},
      // The last line is free, so earlier lines fill up.
      {"aaaa bbbb c", 10, {"aaaa bbbb", "c"}},
      // Only a word on its own may overflow.
      {"ab abcdefgh ij", 5, {"ab", "abcdefgh", "ij"}},
      {"abcdefgh", 1, {"abcdefgh"}},
      {"a b", 0, {"a", "b"}},
      // Width counts characters, not bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9", 6, {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.want) << c.text << " @" << c.width;
}

// The cost of a layout, as (squared excess, squared slack and penalties).
std::pair<std::int64_t, std::int64_t> cost(const Lines& lines, int width) {
  std::int64_t excess = 0, slack = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::int64_t len = static_cast<std::int64_t>(lines[i].size());
    if (len > width) {
      if (lines[i].find(' ') != std::string::npos) return {std::numeric_limits<std::int64_t>::max(), 0};
      excess += (len - width) * (len - width);
    } else if (i + 1 < lines.size()) {
      char last = lines[i].back();
      bool punct = last == '.' || last == ',' || last == ':' || last == ';';
      slack += (width - len) * (width - len) + (punct ? 0 : 64);
    }
  }
  return {excess, slack};
}

TEST(WrapTextTest, MatchesAnExhaustiveSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> words(1 + rng() % 9);
    for (std::string& w : words) {
      w.assign(1 + rng() % 8, 'x');
      if (rng() % 3 == 0) w.back() = ".,:;"[rng() % 4];
    }
    int width = 3 + static_cast<int>(rng() % 18);
    std::string text;
    for (const std::string& w : words) text += w + " ";

    auto best = std::make_pair(std::numeric_limits<std::int64_t>::max(), std::int64_t{0});
    const std::size_t gaps = words.size() - 1;
    for (std::uint32_t breaks = 0; breaks < (1u << gaps); ++breaks) {
      Lines lines{words[0]};
      for (std::size_t g = 0; g < gaps; ++g) {
        if (breaks & (1u << g)) {
          lines.push_back(words[g + 1]);
        } else {
          lines.back() += " " + words[g + 1];
        }
      }
      best = std::min(best, cost(lines, width));
    }
    Lines got = WrapText(text, width);
    std::string joined;
    for (const std::string& l : got) joined += l + " ";
    ASSERT_EQ(joined, text) << "words lost or reordered";
    ASSERT_EQ(cost(got, width), best) << text << " @" << width;
  }
}

}  // namespace
}  // namespace kestrine::cli
