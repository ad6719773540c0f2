/*
 * Checks the splitting of comma-separated header lists and their parameters, and the strict and
 * loose reading of weights.
 */
#include "util/header_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrine::util {
namespace {

TEST(HeaderListTest, SplitsElementsAndParameters) {
  std::vector<std::string> elements;
  // Spaces and tabs around an element are trimmed, but the empty element between two commas is
  // still reported.
  ForEachListElement(" gzip ;q=0.5,\tzstd,, br ", [&](std::string_view e) { elements.emplace_back(e); });
  EXPECT_EQ(elements, (std::vector<std::string>{"gzip ;q=0.5", "zstd", "", "br"}));

  std::vector<std::string> params;
  // Pieces without "=", such as "level" or an empty one, are skipped, while "c=" is reported with
  // an empty value.
  ForEachListParam(" q = 0.5 ;level;a=b;;c=", [&](std::string_view name, std::string_view value) {
    params.push_back(std::string(name) + "|" + std::string(value));
  });
  EXPECT_EQ(params, (std::vector<std::string>{"q|0.5", "a|b", "c|"}));
}

TEST(HeaderListTest, ReadsWeights) {
  // The loose reading takes 2 and -1 as they are, and gives 0 for text that is not wholly a
  // number, such as "0.5x".
  const struct {
    const char* text;
    std::optional<double> strict;
    double loose;
  } cases[] = {
      {"1", 1, 1},           {"0", 0, 0},         {" 0.5 ", 0.5, 0.5}, {"0.50", 0.5, 0.5},
      {"1.", 1, 1},          {"2", std::nullopt, 2}, {".5", std::nullopt, 0.5}, {"0.5x", std::nullopt, 0},
      {"", std::nullopt, 0}, {"nan", std::nullopt, 0}, {"-1", std::nullopt, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseQValue(c.text), c.strict) << c.text;
    EXPECT_EQ(ParseLooseQValue(c.text), c.loose) << c.text;
  }
}

}  // namespace
}  // namespace kestrine::util
