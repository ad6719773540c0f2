#include "util/redact_uri.hpp"

#include <gtest/gtest.h>

#include "util/validate_uri.hpp"

namespace kestrine::util {
namespace {

TEST(RedactURITest, PasswordOnlyIsReplaced) {
  struct Case {
    const char* uri;
    const char* want;
  };
  const Case cases[] = {
      {"https://admin:s3cret@host:9100/metrics", "https://admin:xxxxx@host:9100/metrics"},
      {"http://admin:pa:ss@host", "http://admin:xxxxx@host"},
      {"http://a:b@c@host/x?q=1", "http://a:xxxxx@host/x?q=1"},
      {"//admin:pw@host/", "//admin:xxxxx@host/"},
      {"http://admin:pa/ss@host/m", "http://admin:xxxxx@host/m"},
      {"http://admin@host/", "http://admin@host/"},
      {"http://host:9100/metrics", "http://host:9100/metrics"},
      {"http://host/a@b", "http://host/a@b"},
      {"/metrics", "/metrics"},
      {"a b://u:p@h", "a b://u:p@h"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactURI(c.uri), c.want) << c.uri;
}

// A rejected URI is printed in the start-up warning: its password must not
// show there, nor in a piece the parser quotes.
TEST(RedactURITest, RejectedURIsShowNoPassword) {
  struct Case {
    const char* uri;
    const char* want;
  };
  const Case cases[] = {
      {"https://admin:s3cret@host:port/m",
       "invalid URI format: parse \"https://admin:xxxxx@host:port/m\": invalid port \":port\" after host"},
      {"https://admin:s3 cret@host/m",
       "invalid URI format: parse \"https://admin:xxxxx@host/m\": net/url: invalid userinfo"},
      {"https://admin:s3%zzet@host/m",
       "invalid URI format: parse \"https://admin:xxxxx@host/m\": invalid URL escape \"xxxxx\""},
      {"https://admin:pa/ss@host/m",
       "invalid URI format: parse \"https://admin:xxxxx@host/m\": invalid port \"xxxxx\" after host"},
      {"https://admin:s3cret@host/\x01", "invalid URI format: parse \"https://admin:xxxxx@host/\\x01\": "
                                         "net/url: invalid control character in URL"},
  };
  for (const Case& c : cases) {
    Error err = ValidateURI(c.uri);
    EXPECT_EQ(err.Message(), c.want) << c.uri;
    for (Error e = err; e; e = e.Cause()) EXPECT_EQ(e.Message().find("s3"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace kestrine::util
