/*
 * Runs raw request bytes through ServeBytes and a router, without a socket, and checks the bytes
 * that come back. EchoService supplies the routes and records the requests that reach its echo
 * handler, so a test can compare what was sent, what was handled and what was answered. The tests
 * cover several requests in one input, requests that are refused, and those that end the
 * connection.
 */
#include "http/serve_bytes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/router.hpp"

namespace kestrine::http {
namespace {

// A router with one route that echoes what the handler saw.
struct EchoService {
  // Requests that reached "/echo", in order. Ones that are refused, unmatched or sent to "/throw"
  // are not in here.
  std::vector<HttpRequest> seen;
  Router router;

  // The echo handler captures this, so the object has to stay where it was built for as long as
  // its router is used.
  EchoService() {
    (void)router.Handle("/echo", std::make_shared<HandlerFunction>([this](ResponseWriter& w, const HttpRequest& r) {
      seen.push_back(r);
      w.SetHeader("Content-Type", "text/plain");
      // The question mark is written even when the query is empty, which is why the tests look for
      // "POST /echo?".
      w.Write(r.method + " " + r.path + "?" + r.query);
    }));
    (void)router.Handle("/throw", std::make_shared<HandlerFunction>([](ResponseWriter&, const HttpRequest&) {
      throw std::runtime_error("boom");
    }));
  }
};

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(ServeBytesTest, AnswersPipelinedRequestsInOrderWhateverThePieceSize) {
  const std::string input =
      "GET /echo?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
      "HEAD /echo HTTP/1.1\r\n\r\n"
      "GET /nowhere HTTP/1.1\r\n\r\n";
  // One byte at a time splits every line ending and body across reads, 7 cuts at uneven places,
  // and 4096 takes the whole input at once.
  for (std::size_t chunk : {1, 7, 4096}) {
    SCOPED_TRACE(chunk);
    EchoService svc;
    ServeBytesOptions options;
    options.readChunk = chunk;
    ServeBytesResult r = ServeBytes(svc.router, input, options);
    EXPECT_EQ(r.requests, 4u);
    EXPECT_FALSE(r.closed);
    // Three and not four: "/nowhere" counts as a request but is answered by the router with a 404.
    ASSERT_EQ(svc.seen.size(), 3u);
    EXPECT_EQ(svc.seen[1].method, "POST");  // the body was read past, not handed on
    const std::size_t first = r.output.find("GET /echo?a=1");
    const std::size_t second = r.output.find("POST /echo?");
    const std::size_t notFound = r.output.find("404 page not found");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, notFound);
    EXPECT_EQ(r.output.find("HEAD /echo?"), std::string::npos);  // HEAD replies carry no body
    // The GET, the POST and the HEAD. The HEAD reply still has its status line although its body
    // is gone.
    EXPECT_EQ(count(r.output, "HTTP/1.1 200 OK\r\n"), 3u);
  }
}

TEST(ServeBytesTest, BrokenRequestsGetAFixedReplyAndEndTheConnection) {
  struct Case {
    std::string input;
    std::string status;  // empty: closed without a reply
  };
  // Several inputs carry a valid GET after the bad request. It must not be served, since after an
  // unread body there is no telling where the next request starts. Chunk sizes are hexadecimal:
  // 100001 is 1,048,577 bytes, one more than 1 MiB.
  const Case cases[] = {
      {"G@T / HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET /%zz HTTP/1.1\r\n\r\n", "400 Bad Request"},
      // Bodies that are not read: a broken chunked one, a framing that is
      // not chunked, one too large, a chunk-size line that never ends.
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n", "413 Request Entity Too Large"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(9 * 1024, '1'),
       "431 Request Header Fields Too Large"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nGET /echo HTTP/1.1\r\n\r\n",
       "413 Request Entity Too Large"},
      {"CONNECT /echo HTTP/1.1\r\n\r\n", "405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\nX: " + std::string(64 * 1024, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
      {"GET /echo HTTP/1.1\r\nHost", ""},  // cut off mid-header
      {"GET /throw HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    EchoService svc;
    ServeBytesResult r = ServeBytes(svc.router, c.input);
    // None of the inputs may reach the echo handler, neither through the bad request nor through
    // one that follows it.
    EXPECT_TRUE(svc.seen.empty());
    if (c.status.empty()) {
      EXPECT_EQ(r.output, "");
    } else {
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // reply begins with the status line.
      EXPECT_EQ(r.output.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << r.output;
      EXPECT_TRUE(r.closed);
    }
  }
}

TEST(ServeBytesTest, ConnectionCloseAndHttp10StopAfterTheirReply) {
  for (const std::string first : {"GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n", "GET /echo HTTP/1.0\r\n\r\n"}) {
    SCOPED_TRACE(first);
    EchoService svc;
    // The second request is already in the input when the first is answered, so its absence shows
    // that reading stopped.
    ServeBytesResult r = ServeBytes(svc.router, first + "GET /echo?second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.requests, 1u);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(svc.seen.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrine::http
