/*
 * Checks how the target of a request line is split into a path and a query. The path is
 * percent-decoded while the query stays as received, and a bad escape makes the whole target
 * invalid.
 */
#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::http {
namespace {

TEST(ParseRequestTargetTest, Table) {
  struct Case {
    std::string target;
    bool connect;
    bool ok;
    std::string path;
    std::string query;
  };
  // The first question mark ends the path, so "/q?x?y" has the query "x?y". A plus sign stays a
  // plus. An absolute URL loses its scheme and host, and the host:port form is accepted with the
  // connect flag set.
  const Case cases[] = {
      {"/", false, true, "/", ""},
      {"/metrics?a=1&b=%20", false, true, "/metrics", "a=1&b=%20"},
      {"/a%20b/%2F+c", false, true, "/a b//+c", ""},
      {"//double", false, true, "//double", ""},
      {"/q?x?y", false, true, "/q", "x?y"},
      {"http://example.com/x/y?z", false, true, "/x/y", "z"},
      {"http://example.com", false, true, "", ""},
      {"*", false, true, "*", ""},
      {"example.com:443", true, true, "", ""},
      {"/bad%zz", false, false, "", ""},
      {"/bad%2", false, false, "", ""},
      {"relative/path", false, false, "", ""},
      {"", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseRequestTarget(c.target, c.connect);
    ASSERT_EQ(r.ok(), c.ok) << c.target;
    // A refused target has no path or query to compare.
    if (!c.ok) continue;
    EXPECT_EQ(r->path, c.path) << c.target;
    EXPECT_EQ(r->query, c.query) << c.target;
  }
  EXPECT_EQ(ParseRequestTarget("/x%g1", false).error().Message(), "invalid URL escape \"%g1\"");
}

}  // namespace
}  // namespace kestrine::http
