#include "http/handler.hpp"

#include <gtest/gtest.h>

namespace kestrine::http {
namespace {

TEST(HttpRequestTest, ReadsHeadersWithoutRegardToCase) {
  HttpRequest r;
  r.headers = {{"accept-encoding", "identity;q=0.1"}, {"Host", "x"}, {"Accept-Encoding", "gzip"}};
  EXPECT_EQ(r.Header("ACCEPT-ENCODING"), "identity;q=0.1");
  // A list header on several lines is one list in the order sent.
  EXPECT_EQ(r.HeaderList("Accept-Encoding"), "identity;q=0.1, gzip");
  EXPECT_EQ(r.HeaderList("host"), "x");
  EXPECT_EQ(r.HeaderList("Accept"), "");
  EXPECT_EQ(r.Header("Accept"), "");
}

}  // namespace
}  // namespace kestrine::http
