/*
 * Pins down the response parser by feeding it literal byte strings. A table covers the framing:
 * each row gives the input, the two flags and the expected return value, and one loop checks them
 * all by the same rules. A second test looks at what a parsed head holds. No sockets are involved,
 * so a failure here points at the parser and not at the server.
 */
#include "support/http_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::support {
namespace {

// The parser the other tests judge the server with: what it takes, what it
// waits for and what it refuses.
TEST(ParseResponse, FramesTakesAndRefuses) {
  struct Case {
    const char* name;
    std::string data;
    bool eof;
    bool head;
    long want;  // bytes taken, 0 for "needs more", -1 for malformed
    std::string body;
  };
  // The head is 17 + 19 + 2 = 38 bytes, and the 5 of the body make 43.
  const std::string fixed = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  // The head is 47 bytes and the chunks 8 + 7 + 5 = 20, so the whole is 67.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n";
  // The first row adds the start of another response, which must stay untaken. The rows that wait
  // are cut just short of the end: one byte off the body, or the final line end off the chunks.
  const Case cases[] = {
      {"content length", fixed + "HTTP/1.1", false, false, static_cast<long>(fixed.size()), "hello"},
      {"short body waits", fixed.substr(0, fixed.size() - 1), false, false, 0, ""},
      {"chunked", chunked, false, false, static_cast<long>(chunked.size()), "hello"},
      {"chunked without its last line waits", chunked.substr(0, chunked.size() - 2), false, false, 0, ""},
      {"no length runs to the end", "HTTP/1.0 200 OK\r\n\r\nabc", true, false, 22, "abc"},
      {"no length waits for the end", "HTTP/1.0 200 OK\r\n\r\nabc", false, false, 0, ""},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, true, 38, ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, 27, ""},
      {"head not complete", "HTTP/1.1 200 OK\r\nContent-", false, false, 0, ""},
      {"bad status line", "HTTP/1.1 2x0 OK\r\n\r\n", false, false, -1, ""},
      {"not HTTP", "SSH-2.0\r\n\r\n", false, false, -1, ""},
      {"bad header line", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", false, false, -1, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, -1, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, false, -1, ""},
  };
  for (const Case& c : cases) {
    // Puts the row's name into any failure message, since all the rows share the same assertions.
    SCOPED_TRACE(c.name);
    HttpResponse r;
    std::string error;
    const long got = ParseResponse(c.data, c.eof, r, error, c.head);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r.ok, got > 0);
    EXPECT_EQ(error.empty(), got >= 0) << error;
    // The body is compared only for complete replies. The chunked row that waits has already had
    // "hello" decoded into `r.body` when the parser returns 0.
    if (got > 0) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(ParseResponse, StatusAndHeaders) {
  HttpResponse r;
  std::string error;
  // This reply has no length, so `eof` must be true for it to count as complete.
  ASSERT_GT(ParseResponse("HTTP/1.1 404 Not Found\r\nX-A: 1\r\nx-a: 2\r\nEmpty:\r\n\r\n", true, r, error), 0);
  EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Header("x-A"), "1");  // the first of several, any case
  // Header gives "" both for an empty header and for a missing one; HasHeader tells the two apart.
  EXPECT_TRUE(r.HasHeader("empty"));
  EXPECT_EQ(r.Header("Empty"), "");
  EXPECT_FALSE(r.HasHeader("Absent"));
}

}  // namespace
}  // namespace kestrine::support
