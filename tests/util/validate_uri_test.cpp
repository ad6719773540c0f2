#include "util/validate_uri.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::util {
namespace {

TEST(ValidateURITest, AcceptsHttpAndHttpsInAnyCase) {
  for (const char* uri : {
           "http://x",
           "https://localhost:9100/metrics",
           "HTTPS://Example.COM/a?b=c",
           "Http://user:p%40ss@host:8080/p%20ath#frag",
           "http://[::1]:80/",
           "http://[fe80::1%25eth0]/",
           "http://",
           "http:opaque",
       }) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(ValidateURI(uri)) << ValidateURI(uri).Message();
  }
}

TEST(ValidateURITest, RejectsWithExactTexts) {
  struct Case {
    std::string uri;
    std::string want;
  };
  const Case cases[] = {
      {"ftp://files.example.com/x", "unsupported scheme: ftp"},
      {"FTP://files.example.com/x", "unsupported scheme: ftp"},
      {"/metrics", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      // "host:port" reads as a scheme and an opaque part.
      {"localhost:9100", "unsupported scheme: localhost"},
      {"host", "invalid URI format: parse \"host\": invalid URI for request"},
      {"127.0.0.1:9100", "invalid URI format: parse \"127.0.0.1:9100\": invalid URI for request"},
      {"metrics/x", "invalid URI format: parse \"metrics/x\": invalid URI for request"},
      {"", "invalid URI format: parse \"\": empty url"},
      {":8080", "invalid URI format: parse \":8080\": missing protocol scheme"},
      {"http://x/\x01", "invalid URI format: parse \"http://x/\\x01\": net/url: invalid control character in URL"},
      {"http://x\ny", "invalid URI format: parse \"http://x\\ny\": net/url: invalid control character in URL"},
      {"http://host:port/", "invalid URI format: parse \"http://host:port/\": invalid port \":port\" after host"},
      {"http://[::1/", "invalid URI format: parse \"http://[::1/\": missing ']' in host"},
      {"http://[::1]x/", "invalid URI format: parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://ho st/", "invalid URI format: parse \"http://ho st/\": invalid character \" \" in host name"},
      {"http://h%41/", "invalid URI format: parse \"http://h%41/\": invalid URL escape \"%41\""},
      {"http://x/a%zzb", "invalid URI format: parse \"http://x/a%zzb\": invalid URL escape \"%zz\""},
      {"/a%2", "invalid URI format: parse \"/a%2\": invalid URL escape \"%2\""},
      {"http://us er@x/", "invalid URI format: parse \"http://us er@x/\": net/url: invalid userinfo"},
      {"http://u%zz@x/", "invalid URI format: parse \"http://u%zz@x/\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Error err = ValidateURI(c.uri);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(ValidateURITest, FormatErrorWrapsTheParseError) {
  Error err = ValidateURI("host");
  Error parse = err.Cause();
  ASSERT_TRUE(parse);
  EXPECT_EQ(parse.Message(), "parse \"host\": invalid URI for request");
  EXPECT_TRUE(err.Is(parse));
  EXPECT_EQ(parse.Cause().Message(), "invalid URI for request");

  EXPECT_FALSE(ValidateURI("ftp://x").Cause()) << "a scheme error wraps nothing";
}

TEST(ValidateURITest, QuotesNonTextBytesInTheMessage) {
  EXPECT_EQ(ValidateURI("h\xc3\xa9").Message(), "invalid URI format: parse \"h\xc3\xa9\": invalid URI for request");
  EXPECT_EQ(ValidateURI("h\xff\"").Message(), "invalid URI format: parse \"h\\xff\\\"\": invalid URI for request");
}

}  // namespace
}  // namespace kestrine::util
