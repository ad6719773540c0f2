#include "logging/quote.hpp"
#include "util/quote.hpp"

#include <gtest/gtest.h>

namespace kestrine::logging {
namespace {

struct QuoteCase {
  std::string_view in;
  std::string_view out;
};

TEST(QuoteTest, BareOrQuotedWithEscapes) {
  const QuoteCase cases[] = {
      {"ok", "ok"},
      {"", ""},
      {"a-b.c_d/e@f^g+H9", "a-b.c_d/e@f^g+H9"},
      {"Use default config", R"("Use default config")"},
      {"kestrine version: 1.0.0\n", R"("kestrine version: 1.0.0\n")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable non-ASCII stays as it is, but still needs quotes.
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Bytes that are not valid UTF-8: stray, truncated, overlong, surrogate.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      // Non-printable characters: C1 control, no-break space, zero-width
      // space, byte order mark, private use in both planes.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendValue(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

TEST(QuoteTest, CharCountCountsCharactersAndInvalidBytes) {
  EXPECT_EQ(util::CharCount(""), 0u);
  EXPECT_EQ(util::CharCount("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(util::CharCount("\xf0\x9f\x98\x80!"), 2u);
  EXPECT_EQ(util::CharCount("\xff\xfe\xc3"), 3u);
}

}  // namespace
}  // namespace kestrine::logging
