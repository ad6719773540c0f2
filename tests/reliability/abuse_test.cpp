// Hostile and odd requests against the real binary: each gets a 4xx or a
// clean close (or its proper answer, when it is merely unusual), the process
// never dies, and memory stays bounded because bodies are never kept.

#include <signal.h>

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "reliability/checks.hpp"
#include "reliability/load_client.hpp"
#include "support/process_probe.hpp"
#include "support/socket.hpp"

namespace kestrine::reliability {
namespace {

using namespace std::chrono_literals;

// The statuses of the responses in `reply`, in order.
std::vector<int> Statuses(const std::string& reply, std::string& rest) {
  std::vector<int> out;
  std::string data = reply;
  for (;;) {
    Response r;
    std::string error;
    long used = ParseResponse(data, true, r, error);
    if (used <= 0) break;
    out.push_back(r.status);
    data.erase(0, static_cast<size_t>(used));
  }
  rest = data;
  return out;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string Garbage(size_t n) {
  std::mt19937 rng(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

struct AbuseCase {
  std::string name;
  std::string bytes;
  std::vector<int> statuses;  // the responses expected, in order
  bool silentCloseOk = false;  // no response at all is as good (the server may reset while we still send)
};

constexpr char kNulHeader[] = "GET /healthz HTTP/1.1\r\nX-A: a\0b\r\n\r\n";

std::vector<AbuseCase> Cases() {
  const std::string mb2(2 << 20, 'a');
  const std::string chunkedPost = "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"request_line_over_the_header_limit", "GET /" + mb2 + " HTTP/1.1\r\n\r\n", {431}, true},
      {"header_value_over_the_limit", "GET /healthz HTTP/1.1\r\nX-Big: " + mb2 + "\r\n\r\n", {431}, true},
      {"too_many_headers", "GET /healthz HTTP/1.1\r\n" + Repeat("X-Header-Field: some value here\r\n", 40000) + "\r\n",
       {431}, true},
      {"long_target_within_the_limit", "GET /" + std::string(60000, 'b') + " HTTP/1.1\r\nConnection: close\r\n\r\n",
       {404}},
      {"header_block_just_over_64_kib", "GET /healthz HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'c') + "\r\n\r\n",
       {431}, true},
      {"method_with_bad_characters", "G(T /healthz HTTP/1.1\r\n\r\n", {400}},
      {"empty_method", " /healthz HTTP/1.1\r\n\r\n", {400}},
      {"unknown_method_is_served", "BREW /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", {200}},
      {"version_two", "GET /healthz HTTP/2.0\r\n\r\n", {400}, true},
      {"version_zero_nine", "GET /healthz\r\n\r\n", {400}},
      {"binary_garbage", Garbage(4096), {400}, true},
      {"nul_in_header", std::string(kNulHeader, sizeof kNulHeader - 1), {400}},
      {"header_without_colon", "GET /healthz HTTP/1.1\r\nNoColonHere\r\n\r\n", {400}},
      // A chunked body is read and dropped like any other; a broken one ends
      // the connection.
      {"bad_chunk_size", chunkedPost + "zz\r\nhello\r\n0\r\n\r\n", {400}},
      {"chunk_size_overflow", chunkedPost + "fffffffffffffffffffff\r\nx\r\n0\r\n\r\n", {400}},
      {"chunk_without_its_line_end", chunkedPost + "5\r\nhelloXX0\r\n\r\n", {400}},
      // Framing that a proxy in front could read differently is never served.
      {"transfer_encoding_not_ending_in_chunked",
       "POST /healthz HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\n\r\n", {400}},
      {"chunked_then_another_coding",
       "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
       {400}},
      {"connect", "CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: 127.0.0.1:22\r\n\r\n", {405}},
      {"body_over_a_mebibyte", "PUT /healthz HTTP/1.1\r\nContent-Length: 1048577\r\n\r\nabc", {413}},
      {"bad_content_length", "POST /healthz HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", {400}},
      {"negative_content_length", "POST /healthz HTTP/1.1\r\nContent-Length: -1\r\n\r\n", {400}},
      {"conflicting_content_lengths",
       "POST /healthz HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {400}},
      {"http10_closes_after_the_reply", "GET /healthz HTTP/1.0\r\n\r\n", {200}},
      {"http10_keep_alive", "GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n",
       {200, 200}},
      {"pipelined_in_one_write",
       "GET /healthz HTTP/1.1\r\n\r\nGET /metrics HTTP/1.1\r\n\r\nGET /nope HTTP/1.1\r\nConnection: close\r\n\r\n",
       {200, 200, 404}},
      {"pipelined_after_a_body",
       "POST /healthz HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /x HTTP/1.1\r\nConnection: close\r\n\r\n",
       {200, 404}},
      {"pipelined_then_garbage", "GET /healthz HTTP/1.1\r\n\r\n\x01\x02 nonsense\r\n\r\n", {200, 400}},
  };
}

class AbuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = e2e::FreePort();
    k_.WriteConfig(e2e::BasicConfig(port_, k_.LogPath()));
    k_.Start();
    ASSERT_TRUE(k_.WaitListening(port_)) << k_.Stderr();
  }

  // The service is whole: alive, answering, and it stops cleanly.
  void ExpectHealthyAndStop() {
    EXPECT_TRUE(k_.Running());
    EXPECT_EQ(e2e::Get(port_, "/healthz").status, 200);
    k_.Signal(SIGTERM);
    EXPECT_EQ(k_.Wait(), 0);
    EXPECT_EQ(UnexpectedStderr(k_.Stderr()), "");
  }

  e2e::Kestrine k_;
  int port_ = 0;
};

TEST_F(AbuseTest, EachBadRequestGetsA4xxOrACleanClose) {
  const long rssBefore = RssKiB(k_.Pid()).value_or(0);
  for (const AbuseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Exchange ex = SendAndRead(port_, c.bytes, 5s);
    EXPECT_TRUE(ex.closed) << "the connection stayed open";
    std::string rest;
    std::vector<int> got = Statuses(ex.reply, rest);
    if (c.silentCloseOk && ex.reply.empty()) continue;
    EXPECT_EQ(got, c.statuses) << ex.reply.substr(0, 300);
    EXPECT_EQ(rest, "") << "bytes after the last response";
    ASSERT_TRUE(k_.Running());
  }
  const long rssAfter = RssKiB(k_.Pid()).value_or(0);
  Report("hostile requests", "cases=" + std::to_string(Cases().size()) + " rss_kib before=" +
                                 std::to_string(rssBefore) + " after=" + std::to_string(rssAfter));
  ExpectHealthyAndStop();
}

TEST_F(AbuseTest, ManyPipelinedRequestsAreAnsweredInOrder) {
  const int n = 2000;
  std::string bytes = Repeat("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /favicon.ico HTTP/1.1\r\n\r\n", n) +
                      "GET /nope HTTP/1.1\r\nConnection: close\r\n\r\n";
  Exchange ex = SendAndRead(port_, bytes, 10s);
  EXPECT_TRUE(ex.closed);
  std::string rest;
  std::vector<int> got = Statuses(ex.reply, rest);
  ASSERT_EQ(got.size(), static_cast<size_t>(2 * n + 1));
  EXPECT_EQ(std::count(got.begin(), got.end(), 200), 2 * n);
  EXPECT_EQ(got.back(), 404);
  ExpectHealthyAndStop();
}

// Sends `piece` over and over until `total` bytes went or the service
// closed the connection; the bytes sent.
size_t Flood(int fd, const std::string& piece, size_t total) {
  size_t sent = 0;
  while (sent < total && SendAll(fd, piece)) sent += piece.size();
  return sent;
}

// A body of a modest size, announced with a length or chunked, is read in
// small pieces and dropped; a larger one is refused. Neither shows in the
// service's memory.
TEST_F(AbuseTest, LargeBodiesAreNeverKeptWhole) {
  constexpr size_t kBody = 256u << 20;
  const std::string piece(64 * 1024, 'z');
  RssWatch rss(k_.Pid());

  {  // a body within the bound, then a pipelined request
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string body(1 << 20, 'b');
    ASSERT_TRUE(SendAll(fd, "POST /healthz HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body + "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"));
    Exchange ex = ReadUntilClose(fd, 10s);
    ::close(fd);
    std::string rest;
    EXPECT_EQ(Statuses(ex.reply, rest), (std::vector<int>{200, 404}));
  }
  {  // the same chunked
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'b');
    std::string body;
    for (int i = 0; i < 16; ++i) body += "10000\r\n" + chunk + "\r\n";
    ASSERT_TRUE(SendAll(fd, "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body +
                                "0\r\n\r\nGET /x HTTP/1.1\r\nConnection: close\r\n\r\n"));
    Exchange ex = ReadUntilClose(fd, 10s);
    ::close(fd);
    std::string rest;
    EXPECT_EQ(Statuses(ex.reply, rest), (std::vector<int>{200, 404}));
  }
  struct Flooding {
    const char* name;
    std::string head;
    std::string piece;
  };
  const Flooding floods[] = {
      {"body far larger than announced", "PUT /metrics HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n", piece},
      {"chunk-size line that never ends", "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       std::string(64 * 1024, '1')},
      {"trailer that never ends",
       "POST /healthz HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-Trailer: ", piece},
  };
  for (const Flooding& f : floods) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0) << f.name;
    ASSERT_TRUE(SendAll(fd, f.head)) << f.name;
    const size_t sent = Flood(fd, f.piece, kBody);
    ::close(fd);
    Report(std::string("256 MiB flood: ") + f.name, "bytes taken before the close=" + std::to_string(sent));
  }
  rss.Stop();
  Report("256 MiB bodies, chunk lines and trailers",
         "rss_kib first=" + std::to_string(rss.First()) + " peak=" + std::to_string(rss.Peak()));
  if (!kSanitized) {
    EXPECT_LT(rss.Peak() - rss.First(), 32 * 1024) << "resident size grew by more than 32 MiB";
  }
  ExpectHealthyAndStop();
}

// Many clients that each send most of a megabyte of header and stall: each
// is refused at the header limit, so together they hold little.
TEST_F(AbuseTest, StalledHugeHeadersAreBounded) {
  constexpr int kClients = 200;
  const std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  const std::string field = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  RssWatch rss(k_.Pid());
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    if (!SendAll(fd, head)) continue;
    for (int kib = 0; kib < 999 && SendAll(fd, field); ++kib) {
    }
  }
  EXPECT_EQ(e2e::Get(port_, "/healthz").status, 200);
  rss.Stop();
  CloseAll(fds);
  Report("200 clients with 999 KiB of unfinished header",
         "rss_kib first=" + std::to_string(rss.First()) + " peak=" + std::to_string(rss.Peak()));
  if (!kSanitized) {
    EXPECT_LT(rss.Peak() - rss.First(), 32 * 1024) << "resident size grew by more than 32 MiB";
  }
  ExpectHealthyAndStop();
}

}  // namespace
}  // namespace kestrine::reliability
