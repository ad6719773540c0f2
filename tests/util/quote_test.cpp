#include "util/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrine::util {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"/etc/a b.yaml", "\"/etc/a b.yaml\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"\xFF\xC3", "\"\\xff\\xc3\""},
      {"\xC0\xAF", "\"\\xc0\\xaf\""},          // overlong
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"\xC2\x85\xE2\x80\xA8", "\"\\u0085\\u2028\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Quote(text), want);
}

}  // namespace
}  // namespace kestrine::util
