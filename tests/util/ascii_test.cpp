#include "util/ascii.hpp"

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(EqualFold("Accept-Encoding", "accept-ENCODING"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("gzip", "gzi"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
  EXPECT_FALSE(EqualFold("[", "{"));                 // 0x5b and 0x7b differ by the case bit only
  EXPECT_EQ(LowerAscii("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  EXPECT_EQ(LowerFirst("No such file or directory"), "no such file or directory");
  EXPECT_EQ(LowerFirst(""), "");
  EXPECT_EQ(LowerFirst("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

}  // namespace
}  // namespace kestrine::util
