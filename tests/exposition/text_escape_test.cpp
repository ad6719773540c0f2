/*
 * Table-driven checks of the two escaping rules of the text format, of the quoting in util, and of
 * UTF-8 validation.
 */
#include "exposition/text_escape.hpp"
#include "util/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::exposition {
namespace {

TEST(TextEscape, HelpAndLabelValues) {
  // The two columns differ only where a double quote occurs: label values stand between quotes in
  // the text format and need it escaped, help texts do not. Tabs and carriage returns pass through
  // both unchanged.
  const struct {
    std::string in, help, label;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"", "", ""},
      {R"(back\slash)", R"(back\\slash)", R"(back\\slash)"},
      {"say \"hi\"", "say \"hi\"", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {"tab\tand\rcr", "tab\tand\rcr", "tab\tand\rcr"},
      {"\\\n\"", R"(\\\n")", R"(\\\n\")"},
      {"Données/é", "Données/é", "Données/é"},
  };
  for (const auto& c : cases) {
    std::string help, label;
    AppendEscapedHelp(help, c.in);
    AppendEscapedLabelValue(label, c.in);
    EXPECT_EQ(help, c.help) << c.in;
    EXPECT_EQ(label, c.label) << c.in;
  }
}

TEST(TextEscape, QuotedKeepsUtf8AndShowsOtherBytes) {
  // Here a tab does become \t, unlike above, and control bytes or bytes that are not valid UTF-8
  // appear as \x with two hex digits; in the last case that includes a lead byte with nothing
  // after it.
  const struct {
    std::string in, out;
  } cases[] = {
      {"ext4", R"("ext4")"},
      {"a\"b\\c\nd\te", R"("a\"b\\c\nd\te")"},
      {"é中", "\"é中\""},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
  };
  for (const auto& c : cases) {
    std::string out;
    util::AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TextEscape, ValidUtf8) {
  // The last case gives its length, 3 + 1 + 6 = 10, because a plain literal would end at the zero
  // byte. A zero byte inside the text counts as valid.
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii /mnt/data", true},
      {"é", true},
      {"中文", true},
      {"\xf0\x9f\x98\x80", true},           // U+1F600
      {"\xff", false},                      // never a UTF-8 byte
      {"\xc3", false},                      // truncated
      {"\xc0\xaf", false},                  // overlong '/'
      {"\xe0\x80\xaf", false},              // overlong
      {"\xed\xa0\x80", false},              // surrogate
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"ok\x80", false},                    // lone continuation byte
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace kestrine::exposition
