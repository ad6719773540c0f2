/*
 * Checks the path from what a handler writes to the reply that goes out. A ResponseBuffer records
 * the status, headers and body, and PrepareReply combines it with a ReplyContext describing the
 * request and connection into the final Reply. Most tests fill a buffer, prepare it and look at
 * the result through the header helper. Content type detection and date formatting, which supply
 * header values, have tables of their own.
 */
#include "http/reply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "http/response_buffer.hpp"

namespace kestrine::http {
namespace {

// Names are compared with their exact case, so a lookup also checks the spelling that would be
// sent. A name that occurs twice fails the test, which catches a header that was added where it
// should have been replaced.
std::optional<std::string> header(const Reply& r, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [k, v] : r.headers) {
    if (k == name) {
      EXPECT_FALSE(found) << "header " << name << " twice";
      found = v;
    }
  }
  return found;
}

// The defaults describe a plain HTTP/1.1 request that wants to stay connected; version 11 means
// 1.1 and 10 means 1.0. The date is fixed so that tests can compare it.
ReplyContext context(bool head = false, unsigned version = 11, bool keepAlive = true) {
  ReplyContext c;
  c.head = head;
  c.version = version;
  c.requestKeepAlive = keepAlive;
  c.date = "Thu, 01 Jan 1970 00:00:00 GMT";
  return c;
}

TEST(ResponseBufferTest, RecordsLikeAWriter) {
  ResponseBuffer w;
  EXPECT_EQ(w.Status(), 200);  // nothing written yet
  w.SetHeader("content-type", "a");
  w.SetHeader("Content-Type", "b");  // replaces, whatever the case
  w.SetHeader("x-my-HEADER", "c");
  w.WriteHeader(404);
  w.WriteHeader(500);  // only the first status counts
  // Headers are frozen once the status is written, so this one is neither stored nor found below.
  w.SetHeader("Late", "ignored");
  w.Write("ab");
  w.Write("c");
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Body(), "abc");
  // Four names were set, but two were the same header and one came too late, which leaves two.
  ASSERT_EQ(w.Headers().size(), 2u);
  EXPECT_EQ(w.Headers()[0], (std::pair<std::string, std::string>{"Content-Type", "b"}));
  // Names are stored in canonical form, with a capital at the start of each dash-separated part.
  EXPECT_EQ(w.Headers()[1].first, "X-My-Header");
  EXPECT_EQ(w.Header("late"), nullptr);

  ResponseBuffer implied;
  // A body write without a status settles on 200, so the 500 that follows comes too late.
  implied.Write("x");
  implied.WriteHeader(500);
  EXPECT_EQ(implied.Status(), 200);
}

// The web configuration's headers go on every reply, over the handler's own.
TEST(PrepareReplyTest, ExtraHeadersReplaceTheHandlers) {
  const HeaderList extra = {{"X-Content-Type-Options", "NoSniff"}, {"X-Frame-Options", "deny"}};
  ResponseBuffer w;
  w.SetHeader("x-content-type-options", "nosniff");
  w.SetHeader("Content-Type", "text/plain");
  w.WriteHeader(401);
  w.Write("Unauthorized\n");
  ReplyContext c = context();
  // The context holds a pointer to the list, so the list has to outlive the PrepareReply call.
  c.extraHeaders = &extra;
  Reply r = PrepareReply(w, c);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(header(r, "X-Content-Type-Options"), "NoSniff");
  // The handler's lower-case spelling must not survive next to the configured header. Since the
  // helper compares case, a leftover would show up here.
  EXPECT_EQ(header(r, "x-content-type-options"), std::nullopt);
  EXPECT_EQ(header(r, "X-Frame-Options"), "deny");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");

  ResponseBuffer plain;
  Reply without = PrepareReply(plain, context());
  EXPECT_EQ(header(without, "X-Frame-Options"), std::nullopt);
}

TEST(ResponseBufferTest, SentRunsCallbacksOnce) {
  ResponseBuffer w;
  std::vector<std::string> seen;
  w.OnSent([&](const kestrine::Error& e) { seen.push_back("a:" + e.Message()); });
  w.OnSent([&](const kestrine::Error& e) { seen.push_back("b:" + e.Message()); });
  w.Sent(kestrine::Error::New("broken pipe"));
  // The first call passes its error to both callbacks in the order they were added. This second
  // one must find none left, or seen would hold four entries.
  w.Sent({});
  EXPECT_EQ(seen, (std::vector<std::string>{"a:broken pipe", "b:broken pipe"}));
}

TEST(PrepareReplyTest, AddsLengthDateAndType) {
  ResponseBuffer w;
  w.Write("hello");
  Reply r = PrepareReply(w, context());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(header(r, "Content-Length"), "5");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(r, "Date"), "Thu, 01 Jan 1970 00:00:00 GMT");
  // HTTP/1.1 connections persist by default, so a reply that keeps one open has nothing to
  // announce.
  EXPECT_EQ(header(r, "Connection"), std::nullopt);
  EXPECT_TRUE(r.keepAlive);
}

TEST(PrepareReplyTest, HandlerHeadersWin) {
  ResponseBuffer w;
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("Date", "yesterday");
  // The body "{}" is 2 bytes, and that count replaces the 999. A wrong length would make the
  // client misjudge where the next reply starts.
  w.SetHeader("Content-Length", "999");  // wrong: the real length is sent
  w.SetHeader("Transfer-Encoding", "chunked");
  // CR and LF each turn into a space, hence the two spaces in the expected value. Left as they
  // were, they would end the header and begin a new one.
  w.SetHeader("X-Split", "a\r\nInjected: yes");
  w.Write("{}");
  Reply r = PrepareReply(w, context());
  EXPECT_EQ(header(r, "Content-Type"), "application/json");
  EXPECT_EQ(header(r, "Date"), "yesterday");
  EXPECT_EQ(header(r, "Content-Length"), "2");
  EXPECT_EQ(header(r, "Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(header(r, "X-Split"), "a  Injected: yes");
}

TEST(PrepareReplyTest, HeadKeepsHeadersButNoBody) {
  struct Case {
    std::string body;
    std::optional<std::string> handlerLength;
    std::optional<std::string> wantLength;
  };
  // For HEAD a length is sent if it can be worked out from the body or was set by the handler.
  // With neither, it is left out, as 0 would claim that the GET is empty.
  const Case cases[] = {
      {"hello", std::nullopt, "5"},        // the length the GET would have
      {"", std::nullopt, std::nullopt},    // nothing written: no length at all
      {"", std::string("42"), "42"},       // a HEAD-aware handler's own length
  };
  for (const auto& c : cases) {
    ResponseBuffer w;
    if (c.handlerLength) w.SetHeader("Content-Length", *c.handlerLength);
    w.Write(c.body);
    Reply r = PrepareReply(w, context(/*head=*/true));
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(header(r, "Content-Length"), c.wantLength) << c.body;
    if (!c.body.empty()) {
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(PrepareReplyTest, BodilessStatuses) {
  // These statuses end at the header block by definition of HTTP, so the body and the headers
  // describing it are dropped even though the handler wrote some.
  for (int status : {204, 304, 101}) {
    ResponseBuffer w;
    w.WriteHeader(status);
    w.Write("dropped");
    Reply r = PrepareReply(w, context());
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(header(r, "Content-Length"), std::nullopt) << status;
    EXPECT_EQ(header(r, "Content-Type"), std::nullopt) << status;
  }
  // By contrast, an empty reply to a GET states a length of 0. Without it the client of a kept
  // connection would wait for more.
  ResponseBuffer empty;
  EXPECT_EQ(header(PrepareReply(empty, context()), "Content-Length"), "0");
}

TEST(PrepareReplyTest, ConnectionHandling) {
  struct Case {
    unsigned version;
    bool requestKeepAlive;
    bool forceClose;
    std::string handlerConnection;
    bool wantKeepAlive;
    std::optional<std::string> wantHeader;
  };
  // The header is sent where the outcome differs from the version's default: "close" for 1.1 and
  // "keep-alive" for 1.0. The handler's own value is read as a list without regard to case, so
  // "keep-alive, close" closes.
  const Case cases[] = {
      {11, true, false, "", true, std::nullopt},
      {11, false, false, "", false, "close"},
      {11, true, true, "", false, "close"},  // shutting down
      {11, true, false, "Close", false, "close"},
      {11, true, false, "keep-alive, close", false, "close"},
      {10, true, false, "", true, "keep-alive"},
      {10, false, false, "", false, std::nullopt},
      {10, true, true, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    ResponseBuffer w;
    if (!c.handlerConnection.empty()) w.SetHeader("Connection", c.handlerConnection);
    ReplyContext ctx = context(false, c.version, c.requestKeepAlive);
    ctx.forceClose = c.forceClose;
    Reply r = PrepareReply(w, ctx);
    EXPECT_EQ(r.keepAlive, c.wantKeepAlive) << c.version << " " << c.handlerConnection;
    EXPECT_EQ(header(r, "Connection"), c.wantHeader) << c.version << " " << c.handlerConnection;
  }
}

TEST(PrepareReplyTest, InvalidStatusBecomes500) {
  ResponseBuffer w;
  // 42 does not have the three digits a status line needs.
  w.WriteHeader(42);
  EXPECT_EQ(PrepareReply(w, context()).status, 500);
}

TEST(DetectContentTypeTest, Table) {
  // JSON is not recognised and counts as plain text, so a handler has to set that type itself.
  // "<htmlx>" shows that the tag name must end after "html". Bodies with control bytes are built
  // with an explicit length, because a plain literal would stop at its first zero byte.
  const std::pair<std::string, std::string> cases[] = {
      {"plain words", "text/plain; charset=utf-8"},
      {"{\"status\":\"ok\"}", "text/plain; charset=utf-8"},
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {std::string("\x89PNG\r\n\x1a\n....", 12), "image/png"},
      {std::string("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon"},
      {std::string("a\x01z", 3), "application/octet-stream"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(DetectContentType(body), want) << body;
}

TEST(FormatHttpDateTest, FixedInstant) {
  using namespace std::chrono;
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(1136214245))), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(1709197507))), "Thu, 29 Feb 2024 09:05:07 GMT");
  // A negative count lies before 1970, and the next one does not fit in 32 bits, so the conversion
  // needs signed arithmetic wider than that.
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(-2147483648))), "Fri, 13 Dec 1901 20:45:52 GMT");
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(9223372036))), "Fri, 11 Apr 2262 23:47:16 GMT");
}

}  // namespace
}  // namespace kestrine::http
