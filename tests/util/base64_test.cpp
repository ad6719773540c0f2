/*
 * Checks DecodeBase64 against a table in which nullopt means that the text must be refused.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

TEST(Base64Test, StandardPaddedOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Empty text is valid and decodes to an empty string, which is not the same as nullopt. The
  // explicit length in the "\0" row keeps that byte; otherwise the string would end before it.
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"cHJvbTpzM2Ny", std::string("prom:s3cr")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AA==", std::string("\0", 1)},
      {"Zg", std::nullopt},        // padding left out
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // data after padding
      {"Zm9v\n", std::nullopt},
      {"Zm 9", std::nullopt},
      {"-_-_", std::nullopt},      // the URL alphabet is another encoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.want);
  }
}

}  // namespace
}  // namespace kestrine::util
