#include "http/http_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/router.hpp"
#include "logging/log.hpp"
#include "support/certificates.hpp"
#include "support/gate.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/socket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/tls_client.hpp"
#include "support/wait.hpp"
#include "webconfig/tls_context_provider.hpp"

namespace kestrine::http {
namespace {

using namespace std::chrono_literals;
using support::Client;
using support::TestServer;
using support::Gate;

// The outcome an OnSent callback reported.
struct SentRecord {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<kestrine::Error> outcome;

  void Set(const kestrine::Error& e) {
    std::lock_guard lock(mu);
    outcome = e;
    cv.notify_all();
  }
  std::optional<kestrine::Error> Wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return outcome.has_value(); });
    return outcome;
  }
};

// Routes used throughout: quick inline handlers and blocking ones held at a gate.
struct Routes {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<Gate> waiting = std::make_shared<Gate>();  // counts /wait in, never closed
  std::shared_ptr<SentRecord> sent = std::make_shared<SentRecord>();
  std::shared_ptr<SentRecord> cancelled = std::make_shared<SentRecord>();
  std::shared_ptr<SentRecord> noticed = std::make_shared<SentRecord>();
  std::shared_ptr<Router> router = std::make_shared<Router>();

  Routes() {
    waiting->Open();
    auto add = [this](const std::string& pattern, HandlerFunction::Fn fn, bool blocking = false) {
      EXPECT_FALSE(router->Handle(pattern, std::make_shared<HandlerFunction>(std::move(fn), blocking)));
    };
    add("/hello", [](ResponseWriter& w, const HttpRequest&) {
      w.SetHeader("Content-Type", "text/plain");
      w.Write("hello");
    });
    add("/echo", [](ResponseWriter& w, const HttpRequest& r) { w.Write(r.method + " " + r.path + "?" + r.query); });
    auto gate = this->gate;
    add("/slow", [gate](ResponseWriter& w, const HttpRequest&) {
      gate->Pass();
      w.Write("slow");
    }, true);
    auto cancelled = this->cancelled;
    auto waiting = this->waiting;
    add("/wait", [cancelled, waiting](ResponseWriter& w, const HttpRequest& r) {
      // Waits for its client to go away, as a scrape stuck on a hung volume does.
      waiting->Pass();
      if (r.cancel == nullptr) return;
      std::mutex mu;
      std::condition_variable cv;
      r.cancel->OnCancel([&] {
        std::lock_guard lock(mu);
        cv.notify_all();
      });
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, 10s, [&] { return r.cancel->Cancelled(); })) {
        r.cancel->MarkGivenUp();
        cancelled->Set({});
      }
      lock.unlock();
      r.cancel->OnCancel(nullptr);
      w.Write("waited");
    }, true);
    add("/thread", [](ResponseWriter& w, const HttpRequest&) {
      std::ostringstream id;
      id << std::this_thread::get_id();
      w.Write(id.str());
    }, true);
    auto noticed = this->noticed;
    add("/held", [gate, noticed](ResponseWriter& w, const HttpRequest& r) {
      // Told when its client's stream ends, it goes on with its work.
      if (r.cancel != nullptr) r.cancel->OnCancel([noticed] { noticed->Set({}); });
      gate->Pass();
      if (r.cancel != nullptr) r.cancel->OnCancel(nullptr);
      w.Write("held");
    }, true);
    auto sent = this->sent;
    add("/sent", [gate, sent](ResponseWriter& w, const HttpRequest& r) {
      if (r.query == "wait") gate->Pass();
      w.OnSent([sent](const kestrine::Error& e) { sent->Set(e); });
      w.Write(std::string(64 * 1024, 'x'));
    }, true);
  }
};

// A server certificate from a test CA, for the server's TLS side.
struct TlsSetup {
  support::TempDir dir{"kestrine-http-tls"};
  support::Credentials ca = support::MakeCredentials("test-ca", nullptr, "", /*ca=*/true);
  support::Credentials server = support::MakeCredentials("kestrine", &ca);
  std::string caFile = dir.Write("ca.crt", ca.certPem);

  // TLS with this certificate and whatever else `c` asks.
  ServerSecurity Security(webconfig::TlsServerConfig c = {}) const {
    c.cert = server.certPem;
    c.key = server.keyPem;
    auto provider = webconfig::TlsContextProvider::New(std::move(c));
    EXPECT_TRUE(provider.ok()) << provider.error().Message();
    return ServerSecurity{provider.ok() ? *provider : nullptr, nullptr};
  }
};

enum class Transport { kPlain, kTls };

// The cases that hold over plain HTTP and over TLS alike.
class HttpServerOverTest : public ::testing::TestWithParam<Transport> {
 protected:
  ServerSecurity security() const { return GetParam() == Transport::kTls ? tls_.Security() : ServerSecurity{}; }
  Client connect(int port) const {
    if (GetParam() == Transport::kPlain) return Client(port);
    support::TlsConnection c = support::ConnectTls(port, {.caFile = tls_.caFile});
    EXPECT_TRUE(c.client.Connected()) << c.error;
    return std::move(c.client);
  }

  TlsSetup tls_;
};

INSTANTIATE_TEST_SUITE_P(Both, HttpServerOverTest, ::testing::Values(Transport::kPlain, Transport::kTls),
                         [](const auto& info) { return info.param == Transport::kTls ? "Tls" : "Plain"; });

// Whether the server has taken all that `c` sent (waits up to 5 s).
bool serverRead(TestServer& srv, const Client& c) {
  return support::Eventually([&] { return support::FindServerEnd(srv.port(), c.LocalPort()).unread == 0; }, 5s);
}

// Whether the server has closed its end of the connection from the client
// port `clientPort` (waits up to 5 s).
bool serverClosed(TestServer& srv, int clientPort) {
  return support::Eventually([&] { return !support::FindServerEnd(srv.port(), clientPort).open; }, 5s);
}

bool connectRefused(int port) {
  return support::Eventually([&] { return !Client(port).Connected(); }, 2s);
}

TEST_P(HttpServerOverTest, KeepAliveServesRequestsInTurn) {
  Routes routes;
  TestServer srv(routes.router, {}, security());
  ASSERT_NE(srv.port(), 0);
  Client c = connect(srv.port());
  ASSERT_TRUE(c.Connected());

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(support::Request("GET", "/echo?n=" + std::to_string(i))));
    auto r = c.Read();
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r->body, "GET /echo?n=" + std::to_string(i));
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(r->body.size()));
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");  // sniffed
    EXPECT_TRUE(r->HasHeader("Date"));
    EXPECT_FALSE(r->HasHeader("Connection"));
  }

  // HEAD: the GET's headers, no body; the next reply parses only if none came.
  ASSERT_TRUE(c.Send(support::Request("HEAD", "/hello")));
  auto head = c.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "5");
  EXPECT_EQ(head->Header("Content-Type"), "text/plain");

  ASSERT_TRUE(c.Send(support::Request("HEAD", "//hello?a=1")));
  auto redirect = c.Read(/*head=*/true);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->Header("Location"), "/hello?a=1");
  EXPECT_EQ(redirect->Header("Content-Length"),
            std::to_string(std::string("<a href=\"/hello?a=1\">Moved Permanently</a>.\n\n").size()));

  ASSERT_TRUE(c.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto options = c.Read();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_EQ(options->Header("Content-Length"), "0");

  ASSERT_TRUE(c.Send(support::Request("DELETE", "/missing")));
  auto missing = c.Read();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "404 page not found\n");
}

TEST(HttpServerTest, Http10) {
  Routes routes;
  TestServer srv(routes.router);

  Client plain(srv.port());
  ASSERT_TRUE(plain.Send("GET /hello HTTP/1.0\r\n\r\n"));
  auto r = plain.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(r->body, "hello");
  EXPECT_FALSE(r->HasHeader("Connection"));
  EXPECT_TRUE(plain.WaitClosed());

  Client kept(srv.port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.Send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto k = kept.Read();
    ASSERT_TRUE(k) << "request " << i;
    EXPECT_EQ(k->Header("Connection"), "keep-alive");
    EXPECT_EQ(k->body, "hello");
  }
}

TEST_P(HttpServerOverTest, PipelinedRequestsAnsweredInOrder) {
  Routes routes;
  TestServer srv(routes.router, {}, security());
  Client c = connect(srv.port());
  ASSERT_TRUE(c.Send(support::Request("GET", "/echo?1") + support::Request("HEAD", "/hello") +
                     support::Request("POST", "/echo?2", "Content-Length: 3\r\n") + "abc" + support::Request("GET", "/slow") +
                     support::Request("GET", "/echo?3")));
  routes.gate->Open();  // the blocking one in the middle must not reorder the replies
  auto r1 = c.Read();
  auto r2 = c.Read(/*head=*/true);
  auto r3 = c.Read();
  auto r4 = c.Read();
  auto r5 = c.Read();
  ASSERT_TRUE(r1 && r2 && r3 && r4 && r5);
  EXPECT_EQ(r1->body, "GET /echo?1");
  EXPECT_EQ(r2->Header("Content-Length"), "5");
  EXPECT_EQ(r3->body, "POST /echo?2");
  EXPECT_EQ(r4->body, "slow");
  EXPECT_EQ(r5->body, "GET /echo?3");
}

// No route takes a body: one of a modest size, announced with a length or
// chunked, is read and dropped, and the connection goes on; a larger one, or
// a chunk-size line that does not fit the buffer, is refused and the
// connection closed, so that its bytes are never taken for the next request.
TEST_P(HttpServerOverTest, RequestBodiesAreDroppedOrRefused) {
  std::string chunks;
  for (int i = 0; i < 3; ++i) chunks += "8000;ext=1\r\n" + std::string(0x8000, 'a' + i) + "\r\n";
  chunks += "0\r\nX-Trailer: t\r\n\r\n";
  const std::string big(300 * 1024, 'z');
  Routes routes;
  TestServer srv(routes.router, {}, security());
  struct Case {
    std::string name;
    std::string request;
    std::string status;  // "200": dropped, and the next request answered
  };
  const Case cases[] = {
      {"with a length", support::Request("PUT", "/echo?body", "Content-Length: " + std::to_string(big.size()) + "\r\n") + big,
       "200"},
      {"chunked", support::Request("POST", "/echo?body", "Transfer-Encoding: chunked\r\n") + chunks, "200"},
      {"chunk line without end", support::Request("POST", "/echo", "Transfer-Encoding: chunked\r\n") +
                                     std::string(200 * 1024, '1'),
       "431 Request Header Fields Too Large"},
      {"chunks over a mebibyte", support::Request("POST", "/echo", "Transfer-Encoding: chunked\r\n") +
                                     "80000\r\n" + std::string(0x80000, 'x') + "\r\n80001\r\n",
       "413 Request Entity Too Large"},
      {"over a mebibyte", support::Request("PUT", "/echo", "Content-Length: 1048577\r\n") + "abc",
       "413 Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    Client client = connect(srv.port());
    // The next request right behind the body shows where the body ended.
    ASSERT_TRUE(client.Send(c.request + support::Request("GET", "/echo?after"))) << c.name;
    auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    if (c.status == "200") {
      EXPECT_EQ(r->status, 200) << c.name;
      auto next = client.Read();
      ASSERT_TRUE(next) << c.name;
      EXPECT_EQ(next->body, "GET /echo?after") << c.name;
      continue;
    }
    EXPECT_EQ(r->statusLine, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(r->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.WaitClosed()) << c.name;
  }
}

TEST(HttpServerTest, UnsentBodyAfterExpectContinueClosesTheConnection) {
  Routes routes;
  TestServer srv(routes.router);
  Client c(srv.port());
  ASSERT_TRUE(c.Send(support::Request("POST", "/echo", "Expect: 100-continue\r\nContent-Length: 10\r\n")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /echo?");
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
}

TEST_P(HttpServerOverTest, BrokenRequestsGetAFixedReplyAndClose) {
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "400 Bad Request"},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"GET relative HTTP/1.1\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "400 Bad Request"},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/2.0\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string((1 << 20) + 1024, 'a') + "\r\n\r\n",
       "431 Request Header Fields Too Large"},
      // A block just over 64 KiB, in many fields and in one.
      {"GET / HTTP/1.1\r\n" + [] {
         std::string h;
         for (int i = 0; i < 70; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
         return h;
       }() + "\r\n",
       "431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nX-One: " + std::string(65 * 1024, 'a') + "\r\n\r\n", "431 Request Header Fields Too Large"},
      // Framing a proxy in front could read otherwise: refused, never served.
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET /hello HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "400 Bad Request"},
      {"CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", "405 Method Not Allowed"},
  };
  Routes routes;
  TestServer srv(routes.router, {}, security());
  for (const auto& c : cases) {
    const std::string label = c.request.substr(0, 40);
    Client client = connect(srv.port());
    ASSERT_TRUE(client.Send(c.request)) << label;
    auto r = client.Read();  // no length: the body runs to the close
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 " + c.status) << label;
    EXPECT_EQ(r->Header("Connection"), "close") << label;
    EXPECT_EQ(r->body, c.status) << label;
  }
  // The server is unharmed.
  Client after = connect(srv.port());
  ASSERT_TRUE(after.Send(support::Request("GET", "/hello")));
  auto r = after.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

// A blocking handler with a deadline of its own, held up past it: the loop
// answers with its late reply, the connection goes on, and the worker's
// reply, once it comes, is dropped.
TEST_P(HttpServerOverTest, AWorkerPastTheDeadlineIsAnsweredForOnTime) {
  struct Due : Handler {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    void ServeHTTP(ResponseWriter& w, const HttpRequest&) override {
      gate->Pass();
      w.Write("in time");
    }
    bool Blocking(const HttpRequest&) const override { return true; }
    std::optional<std::chrono::steady_clock::time_point> Deadline(const HttpRequest& r) const override {
      return r.received + 200ms;
    }
    void ServeLate(ResponseWriter& w, const HttpRequest& r) override {
      w.SetHeader("Content-Type", "text/plain");
      w.Write("late for " + r.path);
    }
  };
  Routes routes;
  auto due = std::make_shared<Due>();
  ASSERT_FALSE(routes.router->Handle("/due", due));
  TestServer srv(routes.router, {}, security());
  Client c = connect(srv.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send(support::Request("GET", "/due")));
  auto r = c.Read();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "late for /due");
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(due->gate->Entered(), 1);  // the worker is still held

  ASSERT_TRUE(c.Send(support::Request("GET", "/hello")));
  auto next = c.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello");
  due->gate->Open();
  // In time, the worker's own reply goes out.
  ASSERT_TRUE(c.Send(support::Request("GET", "/due")));
  auto again = c.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "in time");
}

TEST_P(HttpServerOverTest, BlockingHandlersDoNotStallOtherRequests) {
  Routes routes;
  TestServer srv(routes.router, {}, security());
  Client slow1 = connect(srv.port());
  Client slow2 = connect(srv.port());
  ASSERT_TRUE(slow1.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(slow2.Send(support::Request("GET", "/slow")));
  // Both are inside their handler at once.
  ASSERT_TRUE(routes.gate->WaitEntered(2));

  // A new connection is accepted and answered while both still block.
  const auto start = std::chrono::steady_clock::now();
  Client quick = connect(srv.port());
  ASSERT_TRUE(quick.Send(support::Request("GET", "/hello")));
  auto q = quick.Read();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(q);
  EXPECT_EQ(q->body, "hello");
  EXPECT_EQ(routes.gate->Entered(), 2);  // answered before either blocking one could finish
  std::printf("new connection answered during two blocking requests in %.3f ms\n",
              std::chrono::duration<double, std::milli>(took).count());

  routes.gate->Open();
  auto s1 = slow1.Read();
  auto s2 = slow2.Read();
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->body, "slow");
  EXPECT_EQ(s2->body, "slow");
}

TEST(HttpServerTest, OnSentReportsTheOutcomeOfTheWrite) {
  Routes routes;
  TestServer srv(routes.router);
  {
    Client c(srv.port());
    ASSERT_TRUE(c.Send(support::Request("GET", "/sent")));
    ASSERT_TRUE(c.Read());
    auto outcome = routes.sent->Wait();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome) << outcome->Message();
  }
  Routes gone;
  TestServer srv2(gone.router);
  Client c(srv2.port());
  ASSERT_TRUE(c.Send(support::Request("GET", "/sent?wait")));
  ASSERT_TRUE(gone.gate->WaitEntered(1));
  c.Abort();  // the client resets the connection before the reply
  gone.gate->Open();
  auto outcome = gone.sent->Wait();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(outcome->Message().rfind("write tcp 127.0.0.1:", 0), 0u) << outcome->Message();
}

// A client that goes away while its blocking request waits (a scrape held
// by a hung volume) cancels that request at once; one still queued for a
// worker is dropped and never runs.
TEST_P(HttpServerOverTest, ClientGoingAwayCancelsItsBlockingRequest) {
  Routes routes;
  TestServer srv(routes.router, {}, security());
  {
    Client c = connect(srv.port());
    ASSERT_TRUE(c.Send(support::Request("GET", "/wait")));
    ASSERT_TRUE(routes.waiting->WaitEntered(1));  // inside the handler
  }  // closed here
  auto outcome = routes.cancelled->Wait();
  ASSERT_TRUE(outcome) << "the handler was not told that its client left";

  // Both workers held at the gate, a third blocking request queues; its
  // client leaves, and the server closes its end, before a worker is free.
  // (The request comes before the end of the stream, so it is read and
  // queued first.)
  Client a = connect(srv.port());
  Client b = connect(srv.port());
  ASSERT_TRUE(a.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(b.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(routes.gate->WaitEntered(2));
  int queuedPort = 0;
  {
    Client queued = connect(srv.port());
    ASSERT_TRUE(queued.Send(support::Request("GET", "/slow")));
    queuedPort = queued.LocalPort();
  }
  EXPECT_TRUE(serverClosed(srv, queuedPort));
  routes.gate->Open();
  ASSERT_TRUE(a.Read() && b.Read());
  // The workers are free again. The dropped request, had it stayed in the
  // queue, would have gone to a worker before this one.
  Client after = connect(srv.port());
  ASSERT_TRUE(after.Send(support::Request("GET", "/slow")));
  auto r = after.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow");
  EXPECT_EQ(routes.gate->Entered(), 3);
}

// A client that only closes its sending side after the request (as
// "nc -N" does) still gets the reply of a blocking handler that did not
// give its work up.
TEST(HttpServerTest, HalfClosedClientStillGetsItsReply) {
  Routes routes;
  TestServer srv(routes.router);
  Client c(srv.port());
  ASSERT_TRUE(c.Send("GET /held HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(routes.gate->WaitEntered(1));
  c.HalfClose();
  ASSERT_TRUE(routes.noticed->Wait()) << "the server did not see the end of the stream";
  routes.gate->Open();
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "held");
}

// A TLS client that ends its session properly (close_notify, then its
// socket's end) while its blocking request waits has gone away as surely
// as one that only closes its socket. Disabled: the server stops watching
// at the first bytes that come during the request, and the alert is bytes.
TEST(HttpServerTlsTest, ClosingTheTlsSessionCancelsItsBlockingRequest) {
  TlsSetup tls;
  Routes routes;
  TestServer srv(routes.router, {}, tls.Security());
  support::TlsConnection conn = support::ConnectTls(srv.port(), {.caFile = tls.caFile});
  ASSERT_TRUE(conn.client.Send(support::Request("GET", "/wait"))) << conn.error;
  ASSERT_TRUE(routes.waiting->WaitEntered(1));
  conn.client.HalfClose();  // close_notify and the end of the stream
  conn.client = Client(nullptr);
  EXPECT_TRUE(routes.cancelled->Wait()) << "the handler was not told that its client left";
}

// A client that starts a request must finish its header block in time;
// an idle kept-alive connection has no time limit.
TEST(HttpServerTest, SlowHeadersAreCutIdleConnectionsStay) {
  Routes routes;
  ServerLimits limits;
  limits.headerDeadline = 300ms;
  TestServer srv(routes.router, limits);
  Client idle(srv.port());
  ASSERT_TRUE(idle.Send(support::Request("GET", "/hello")));
  ASSERT_TRUE(idle.Read());
  Client slow(srv.port());
  ASSERT_TRUE(slow.Send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: "));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.WaitClosed(3000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // The point: idle for longer than the header deadline, it stays.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(idle.Send(support::Request("GET", "/hello")));
  auto r = idle.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

// At the connection cap a new connection is served, and the one idle the
// longest is closed to make room.
TEST(HttpServerTest, ConnectionCapClosesTheLongestIdle) {
  Routes routes;
  ServerLimits limits;
  limits.maxConnections = 3;
  TestServer srv(routes.router, limits);
  Client oldest(srv.port());
  ASSERT_TRUE(oldest.Send(support::Request("GET", "/hello")));
  ASSERT_TRUE(oldest.Read());
  Client busy(srv.port());
  ASSERT_TRUE(busy.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(routes.gate->WaitEntered(1));
  Client newer(srv.port());
  ASSERT_TRUE(newer.Send(support::Request("GET", "/hello")));
  ASSERT_TRUE(newer.Read());

  Client fourth(srv.port());
  ASSERT_TRUE(fourth.Send(support::Request("GET", "/hello")));
  auto r = fourth.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
  EXPECT_TRUE(oldest.WaitClosed(2000));
  ASSERT_TRUE(newer.Send(support::Request("GET", "/hello")));
  EXPECT_TRUE(newer.Read());
  routes.gate->Open();
  auto s = busy.Read();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body, "slow");
}

// Connections stalled on their header or on a body they announced and
// never send make room too (they are being read, not answered), so that
// clients that never finish a request cannot lock a newcomer out.
TEST_P(HttpServerOverTest, ConnectionCapClosesTheLongestStalled) {
  const std::pair<const char*, std::string> stalls[] = {
      {"half a header", "GET /hello HTTP/1.1\r\n"},
      {"a body never sent", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"},
      {"a chunked body never sent", "POST /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& [name, stall] : stalls) {
    SCOPED_TRACE(name);
    Routes routes;
    ServerLimits limits;
    limits.maxConnections = 2;
    TestServer srv(routes.router, limits, security());
    Client first = connect(srv.port());
    ASSERT_TRUE(first.Send(stall));
    Client second = connect(srv.port());
    ASSERT_TRUE(second.Send(stall));
    // Both have begun their request before anyone else comes.
    ASSERT_TRUE(serverRead(srv, first));
    ASSERT_TRUE(serverRead(srv, second));
    // Each newcomer stays, so each needs room; the first, idle after its
    // reply, has done something more recently than the stalled ones.
    std::vector<Client> newcomers;
    for (int i = 0; i < 2; ++i) {
      newcomers.push_back(connect(srv.port()));
      ASSERT_TRUE(newcomers.back().Send(support::Request("GET", "/hello")));
      auto r = newcomers.back().Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "hello");
    }
    EXPECT_TRUE(first.WaitClosed(2000));
    EXPECT_TRUE(second.WaitClosed(2000));
  }
}

// A client that sends requests and never reads the replies holds its
// connection only until the write deadline.
TEST(HttpServerTest, AClientThatStopsReadingLosesItsConnection) {
  Routes routes;
  routes.gate->Open();
  ServerLimits limits;
  limits.writeDeadline = 300ms;
  TestServer srv(routes.router, limits);
  const int fd = support::Connect(srv.port(), 4096);
  ASSERT_GE(fd, 0);
  std::string requests;
  for (int i = 0; i < 64; ++i) requests += support::Request("GET", "/sent");  // 64 KiB each
  ASSERT_TRUE(support::SendAll(fd, requests));
  pollfd p{fd, POLLRDHUP, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1) << "still open";
  EXPECT_NE(p.revents & (POLLRDHUP | POLLHUP | POLLERR), 0);
  ::close(fd);
}

// Every phase of a request has a deadline: a client that stalls in any of
// them loses its connection, while one that keeps making progress does not.
TEST_P(HttpServerOverTest, AClientStalledInAnyPhaseIsCut) {
  struct Case {
    const char* name;
    bool raw = false;                // a plain socket even to the TLS server, sending nothing first
    std::string head;                // sent at once
    std::vector<std::string> pieces;  // then one of these every 100 ms
    bool cut = true;                 // cut, else answered
  };
  const std::string post = "POST /hello HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::string> slowHeader(8, "X");
  const Case cases[] = {
      {"connected, nothing sent", true, "", {}, true},
      {"half a header", false, "GET /hello HTTP/1.1\r\nHost: x\r\n", {}, true},
      {"a header sent slowly, past the deadline", false, "GET /hello HTTP/1.1\r\nX-Slow: ", slowHeader, true},
      {"a body announced, never sent", false, post + "Content-Length: 1000\r\n\r\n", {}, true},
      {"a chunked body, never sent", false, chunked, {}, true},
      {"half a chunked body", false, chunked + "10\r\nabc", {}, true},
      {"a body that keeps coming", false, post + "Content-Length: 8\r\n\r\n", {"a", "b", "c", "d", "e", "f", "g", "h"},
       false},
      {"a chunked body that keeps coming", false, chunked,
       {"1\r\na\r\n", "1\r\nb\r\n", "1\r\nc\r\n", "1\r\nd\r\n", "1\r\ne\r\n", "0\r\n\r\n"}, false},
  };
  Routes routes;
  ServerLimits limits;
  limits.headerDeadline = 300ms;
  limits.handshakeDeadline = 300ms;
  TestServer srv(routes.router, limits, security());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = c.raw ? Client(srv.port()) : connect(srv.port());
    ASSERT_TRUE(client.Connected());
    const auto start = std::chrono::steady_clock::now();
    if (!c.head.empty()) {
      ASSERT_TRUE(client.Send(c.head));
    }
    for (const std::string& piece : c.pieces) {
      std::this_thread::sleep_for(100ms);
      if (!client.Send(piece)) {
        ASSERT_TRUE(c.cut) << "cut while still sending";
        break;
      }
    }
    if (c.cut) {
      EXPECT_TRUE(client.WaitClosed(3000));
      EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    } else {
      auto r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "hello");
    }
  }
}

// A client that speaks plain HTTP to the TLS port is told so, and the
// connection ends; TLS clients are served as before.
TEST(HttpServerTlsTest, PlainHttpToTheTlsPortIsToldSo) {
  support::CapturedLog log;
  logging::SetLevel(logging::Level::Debug);
  TlsSetup tls;
  Routes routes;
  TestServer srv(routes.router, {}, tls.Security());
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    SCOPED_TRACE(method);
    Client plain(srv.port());
    ASSERT_TRUE(plain.Send(support::Request(method, "/hello")));
    auto r = plain.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "Client sent an HTTP request to an HTTPS server.\n");
    EXPECT_EQ(r->Header("Connection"), "close");
    EXPECT_TRUE(plain.WaitClosed(2000));
  }
  EXPECT_TRUE(log->WaitFor("on the TLS port, answered 400", 1)) << log->Text();
  support::TlsConnection c = support::ConnectTls(srv.port(), {.caFile = tls.caFile});
  ASSERT_TRUE(c.client.Send(support::Request("GET", "/hello"))) << c.error;
  auto r = c.client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
}

// When every connection is a request waiting on its worker (scrapes of a
// hung volume), the oldest makes room: its handler is told to give up, and
// the newcomer is served.
TEST_P(HttpServerOverTest, ConnectionCapClosesTheOldestWaitingRequest) {
  Routes routes;
  ServerLimits limits;
  limits.maxConnections = 2;
  TestServer srv(routes.router, limits, security());
  Client older = connect(srv.port());
  ASSERT_TRUE(older.Send(support::Request("GET", "/wait")));
  ASSERT_TRUE(routes.waiting->WaitEntered(1));
  Client newer = connect(srv.port());
  ASSERT_TRUE(newer.Send(support::Request("GET", "/wait")));
  ASSERT_TRUE(routes.waiting->WaitEntered(2));

  Client c = connect(srv.port());
  ASSERT_TRUE(c.Send(support::Request("GET", "/hello")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
  EXPECT_TRUE(older.WaitClosed(2000));
  EXPECT_TRUE(routes.cancelled->Wait()) << "the handler of the closed request was not told";
}

// Connections whose last reply a worker sent are idle too, and make room.
TEST(HttpServerTest, ConnectionCapClosesConnectionsAnsweredByWorkers) {
  Routes routes;
  routes.gate->Open();
  ServerLimits limits;
  limits.maxConnections = 2;
  TestServer srv(routes.router, limits);
  Client a(srv.port());
  Client b(srv.port());
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(support::Request("GET", "/slow")));
    auto r = c->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "slow");
  }
  Client third(srv.port());
  ASSERT_TRUE(third.Send(support::Request("GET", "/hello")));
  auto r = third.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
  EXPECT_TRUE(a.WaitClosed(2000) || b.WaitClosed(2000));
}

TEST(HttpServerTest, AcceptRecoversWhenDescriptorsRunOut) {
  support::CapturedLog log;
  Routes routes;
  TestServer srv(routes.router);
  // The client's socket exists before the limit drops, so that only the
  // server's accept runs out of descriptors.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(srv.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // Accept fails a few times, and says so.
  const bool retried = log->WaitFor("http: Accept error: too many open files; retrying in ", 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(retried) << log->Text();

  // Once descriptors are back the waiting connection is taken and served,
  // and the listener did not give up.
  const std::string req = support::Request("GET", "/hello");
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  while (got.find("hello") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
  EXPECT_FALSE(srv.Result(0ms));
}

TEST(HttpServerTest, ShutdownClosesIdleConnectionsAndWaitsForActiveOnes) {
  Routes routes;
  TestServer srv(routes.router);
  const int port = srv.port();
  Client idle(port);
  ASSERT_TRUE(idle.Send(support::Request("GET", "/hello")));
  ASSERT_TRUE(idle.Read());
  Client busy(port);
  ASSERT_TRUE(busy.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(routes.gate->WaitEntered(1));

  auto shutdown = std::async(std::launch::async, [&] { return srv.server().Shutdown(util::Duration::Seconds(10)); });

  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(connectRefused(port));
  // The request inside the handler holds the shutdown up, and with it the
  // loop, which sees the shutdown through on its own thread.
  EXPECT_EQ(shutdown.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(srv.Result(0s));

  routes.gate->Open();
  auto r = busy.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow");
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_TRUE(busy.WaitClosed());
  ASSERT_EQ(shutdown.wait_for(5s), std::future_status::ready);
  auto err = shutdown.get();
  EXPECT_FALSE(err) << err.Message();
  auto served = srv.Result(5s);
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->Is(ErrServerClosed));
  EXPECT_EQ(served->Message(), "http: Server closed");
}

// The loop never changes thread: what it runs during a shutdown runs where
// it ran before, not on the thread that asked for the shutdown.
TEST(HttpServerTest, ShutdownKeepsTheLoopOnItsThread) {
  Routes routes;
  TestServer srv(routes.router);
  auto onLoop = [&] {
    std::promise<std::thread::id> id;
    auto got = id.get_future();
    srv.server().Post([&id] { id.set_value(std::this_thread::get_id()); });
    return got.wait_for(5s) == std::future_status::ready ? got.get() : std::thread::id();
  };
  const std::thread::id before = onLoop();
  ASSERT_NE(before, std::thread::id());
  Client busy(srv.port());
  ASSERT_TRUE(busy.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(routes.gate->WaitEntered(1));
  std::thread::id caller;
  auto shutdown = std::async(std::launch::async, [&] {
    caller = std::this_thread::get_id();
    return srv.server().Shutdown(util::Duration::Seconds(10));
  });
  ASSERT_TRUE(connectRefused(srv.port()));
  EXPECT_EQ(onLoop(), before);
  routes.gate->Open();
  ASSERT_EQ(shutdown.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(shutdown.get());
  EXPECT_NE(caller, before);
}

TEST(HttpServerTest, ShutdownDeadlineWithAStuckHandler) {
  Routes routes;
  {
    TestServer srv(routes.router);
    Client stuck(srv.port());
    ASSERT_TRUE(stuck.Send(support::Request("GET", "/slow")));
    ASSERT_TRUE(routes.gate->WaitEntered(1));
    auto err = srv.server().Shutdown(util::Duration::Nanoseconds(100'000'000));
    EXPECT_TRUE(err.Is(ErrDeadlineExceeded));
    EXPECT_EQ(err.Message(), "context deadline exceeded");
    // The server goes away although its worker is still blocked.
    EXPECT_TRUE(srv.Destroy());
  }
  routes.gate->Open();
}

// Whatever follows a reply computed on a worker is served as after any other.
TEST_P(HttpServerOverTest, WhatFollowsAWorkersReplyIsServedAsUsual) {
  struct Case {
    std::string name;
    std::string first;   // sent after a scrape
    std::string second;  // sent a little later (the rest of a split request)
    std::vector<std::string> bodies;  // the replies expected, in order
    int status;                       // of the last reply
    bool closes;
    bool head = false;
  };
  const Case cases[] = {
      {"next scrape", support::Request("GET", "/slow"), "", {"slow"}, 200, false},
      {"quick route", support::Request("GET", "/echo?q"), "", {"GET /echo?q"}, 200, false},
      {"HEAD", support::Request("HEAD", "/slow"), "", {""}, 200, false, true},
      {"pipelined", support::Request("GET", "/slow") + support::Request("GET", "/echo?p"), "", {"slow", "GET /echo?p"}, 200, false},
      {"split header", "GET /slow HTTP/1.1\r\nHo", "st: x\r\n\r\n", {"slow"}, 200, false},
      {"body", support::Request("POST", "/slow", "Content-Length: 3\r\n") + "abc", "", {"slow"}, 200, false},
      {"unknown route", support::Request("GET", "/none"), "", {"404 page not found\n"}, 404, false},
      {"bad target", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "", {"400 Bad Request"}, 400, true},
      {"header too large", "GET /slow HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "",
       {"431 Request Header Fields Too Large"}, 431, true},
      {"close asked", "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "", {"slow"}, 200, true},
      {"HTTP/1.0", "GET /slow HTTP/1.0\r\n\r\n", "", {"slow"}, 200, true},
  };
  Routes routes;
  routes.gate->Open();
  TestServer srv(routes.router, {}, security());
  for (const auto& c : cases) {
    Client client = connect(srv.port());
    ASSERT_TRUE(client.Send(support::Request("GET", "/slow"))) << c.name;
    auto scraped = client.Read();
    ASSERT_TRUE(scraped) << c.name;
    ASSERT_EQ(scraped->body, "slow") << c.name;
    ASSERT_TRUE(client.Send(c.first)) << c.name;
    if (!c.second.empty()) {
      ASSERT_TRUE(client.Send(c.second)) << c.name;
    }
    std::optional<support::HttpResponse> r;
    for (const auto& body : c.bodies) {
      r = client.Read(c.head);
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->body, body) << c.name;
    }
    EXPECT_EQ(r->status, c.status) << c.name;
    if (c.head) {
      EXPECT_EQ(r->Header("Content-Length"), "4") << c.name;
    }
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed()) << c.name;
      continue;
    }
    EXPECT_FALSE(r->HasHeader("Connection")) << c.name;
    // Still kept alive, and scrapes still served.
    ASSERT_TRUE(client.Send(support::Request("GET", "/slow"))) << c.name;
    auto after = client.Read();
    ASSERT_TRUE(after) << c.name;
    EXPECT_EQ(after->body, "slow") << c.name;
  }
}

// Under RequireAndVerifyClientCert only a client whose certificate the
// configured CA signed is served; with allowed SANs, only one whose
// certificate also carries one of them. The others are refused in the
// handshake (under TLS 1.3 the client learns it at its first read).
TEST(HttpServerTlsTest, ClientCertificatesAreVerified) {
  TlsSetup tls;
  const support::Credentials otherCa = support::MakeCredentials("other-ca", nullptr, "", /*ca=*/true);
  struct Identity {
    const char* name;
    const support::Credentials* issuer;
    const char* sans;
  };
  const Identity identities[] = {
      {"scraper", &tls.ca, "DNS:scraper"},
      {"stranger", &tls.ca, "DNS:stranger"},
      {"foreign", &otherCa, "DNS:scraper"},
      {"self", nullptr, "DNS:scraper"},
  };
  for (const Identity& id : identities) {
    const support::Credentials c = support::MakeCredentials(id.name, id.issuer, id.sans);
    tls.dir.Write(std::string(id.name) + ".crt", c.certPem);
    tls.dir.Write(std::string(id.name) + ".key", c.keyPem);
  }
  struct Case {
    const char* name;
    std::vector<std::string> allowedSans;
    std::string identity;  // empty: no certificate
    bool served;
  };
  const Case cases[] = {
      {"no certificate", {}, "", false},
      {"signed by the CA", {}, "scraper", true},
      {"signed by another CA", {}, "foreign", false},
      {"self-signed", {}, "self", false},
      {"an allowed SAN", {"scraper"}, "scraper", true},
      {"no allowed SAN", {"scraper"}, "stranger", false},
      {"an allowed SAN, another CA", {"scraper"}, "foreign", false},
      {"an allowed SAN, self-signed", {"scraper"}, "self", false},
  };
  Routes routes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webconfig::TlsServerConfig config;
    config.clientAuth = webconfig::ClientAuth::RequireAndVerifyClientCert;
    config.clientCa = tls.ca.certPem;
    config.clientAllowedSans = c.allowedSans;
    TestServer srv(routes.router, {}, tls.Security(config));
    support::TlsOptions options{.caFile = tls.caFile};
    if (!c.identity.empty()) {
      options.certFile = tls.dir / (c.identity + ".crt");
      options.keyFile = tls.dir / (c.identity + ".key");
    }
    support::TlsConnection conn = support::ConnectTls(srv.port(), options);
    std::optional<support::HttpResponse> r;
    if (conn.client.Send(support::Request("GET", "/hello"))) r = conn.client.Read();
    EXPECT_EQ(r.has_value(), c.served) << conn.error;
    if (r) {
      EXPECT_EQ(r->body, "hello");
    }
  }
}

// A shutdown closes a connection idle after a worker's reply at once.
TEST(HttpServerTest, ShutdownClosesAConnectionIdleAfterAWorkersReply) {
  Routes routes;
  routes.gate->Open();
  TestServer srv(routes.router);
  Client lingering(srv.port());
  ASSERT_TRUE(lingering.Send(support::Request("GET", "/slow")));
  ASSERT_TRUE(lingering.Read());
  auto err = srv.server().Shutdown(util::Duration::Seconds(5));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(lingering.WaitClosed());
  EXPECT_TRUE(srv.Result(5s));
}

// A socket handed over already listening is served in place of the address.
TEST(HttpServerTest, AdoptListenerServesTheSocketGiven) {
  support::HeldPort held;
  ASSERT_NE(held.port, 0);
  Routes routes;
  HttpServer server("127.0.0.1:1", routes.router);  // never bound
  server.AdoptListener(::dup(held.Fd()));           // the server closes its copy
  auto result = std::async(std::launch::async, [&] { return server.ListenAndServe(); });
  Client c(held.port);
  ASSERT_TRUE(c.Send(support::Request("GET", "/hello")));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(server.Port(), held.port);
  EXPECT_FALSE(server.Shutdown(util::Duration::Seconds(1)));
  EXPECT_TRUE(result.get().Is(ErrServerClosed));
}

// A socket handed over that is not a listening TCP one is refused with a
// message, rather than accepted on until the first client fails.
TEST(HttpServerTest, AdoptListenerRefusesOtherSockets) {
  const struct {
    const char* name;
    int domain;
    int type;
    bool listen;
  } cases[] = {
      {"UDP", AF_INET, SOCK_DGRAM, false},
      {"TCP, not listening", AF_INET, SOCK_STREAM, false},
      {"local stream", AF_UNIX, SOCK_STREAM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::socket(c.domain, c.type | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (c.domain == AF_UNIX) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;  // an abstract name the kernel picks
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(sa_family_t)), 0);
    }
    if (c.listen) {
      ASSERT_EQ(::listen(fd, 1), 0);
    }
    Routes routes;
    HttpServer server("127.0.0.1:1", routes.router);
    server.AdoptListener(fd);
    const kestrine::Error err = server.ListenAndServe();
    EXPECT_EQ(err.Message(), "listen fd " + std::to_string(fd) + ": not a listening TCP socket");
  }
}

// Post runs its function on the loop's thread while the loop runs, and
// drops it once the loop has stopped for good.
TEST(HttpServerTest, PostRunsOnTheLoopUntilItStops) {
  Routes routes;
  HttpServer server("127.0.0.1:0", routes.router);
  std::promise<std::thread::id> loop;
  std::promise<std::thread::id> posted;
  std::thread t([&] {
    loop.set_value(std::this_thread::get_id());
    server.ListenAndServe();
  });
  server.Post([&] { posted.set_value(std::this_thread::get_id()); });
  auto ran = posted.get_future();
  ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ran.get(), loop.get_future().get());
  EXPECT_FALSE(server.Shutdown(util::Duration::Seconds(1)));
  t.join();
  bool late = false;
  server.Post([&] { late = true; });
  EXPECT_FALSE(late);
}

// Every request goes to the credential checks, which wait at a gate and
// note whose check ran in which order (the X-Who header); a flooder's
// credential is refused.
struct SlowCheck : Admission {
  Verdict Admit(ResponseWriter&, const HttpRequest&) override { return Verdict::kCheck; }
  Verdict Check(ResponseWriter& w, const HttpRequest& r) override {
    {
      std::lock_guard lock(mu);
      order.emplace_back(r.Header("X-Who"));
    }
    gate.Pass();
    if (r.Header("X-Who") != "flooder") return Verdict::kPass;
    http::Error(w, "Unauthorized", 401);
    return Verdict::kAnswered;
  }
  Verdict AfterCheck(ResponseWriter&, const HttpRequest&) override { return Verdict::kPass; }
  const HeaderList& Headers() const override { return headers; }
  std::vector<std::string> Order() {
    std::lock_guard lock(mu);
    return order;
  }
  support::Gate gate;
  HeaderList headers;
  std::mutex mu;
  std::vector<std::string> order;
};

// A client's credential checks queue up to its share; the one past it is
// answered 429 and its connection closed, and those queued are served once
// checks move.
TEST_P(HttpServerOverTest, AClientPastItsShareOfChecksGets429AndIsClosed) {
  auto check = std::make_shared<SlowCheck>();
  ServerSecurity sec = security();
  sec.admission = check;
  Routes routes;
  TestServer srv(routes.router, {}, sec);
  constexpr int kHeld = 1 + 4;  // the one being checked, then the client's share
  std::vector<Client> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(connect(srv.port()));
    ASSERT_TRUE(held.back().Send(support::Request("GET", "/hello")));
    ASSERT_TRUE(serverRead(srv, held.back()));
  }
  ASSERT_TRUE(check->gate.WaitEntered(1));
  Client over = connect(srv.port());
  ASSERT_TRUE(over.Send(support::Request("GET", "/hello")));
  auto refused = over.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_TRUE(over.WaitClosed());
  check->gate.Open();
  for (Client& c : held) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello");
  }
}

// A client whose credentials are refused waits behind the others: another
// address's check runs next, not after the flood, and is not refused.
TEST(HttpServerTest, AnotherClientsCheckGoesBeforeAFloodersQueue) {
  auto check = std::make_shared<SlowCheck>();
  Routes routes;
  TestServer srv(routes.router, {}, ServerSecurity{nullptr, check});
  std::vector<Client> flood;
  for (int i = 0; i < 1 + 4; ++i) {
    flood.emplace_back(srv.port(), "127.0.0.1");
    ASSERT_TRUE(flood.back().Send(support::Request("GET", "/hello", "X-Who: flooder\r\n")));
    ASSERT_TRUE(serverRead(srv, flood.back()));
    if (i == 0) {
      ASSERT_TRUE(check->gate.WaitEntered(1));
    }
  }
  Client other(srv.port(), "127.0.0.2");
  ASSERT_TRUE(other.Connected()) << "no second loopback address";
  ASSERT_TRUE(other.Send(support::Request("GET", "/hello", "X-Who: other\r\n")));
  ASSERT_TRUE(serverRead(srv, other));
  check->gate.Open();
  auto r = other.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (Client& c : flood) ASSERT_TRUE(c.Read());
  const std::vector<std::string> order = check->Order();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "flooder");  // already running
  EXPECT_EQ(order[1], "other");
}

// New security applies to the next request of every connection, a
// kept-alive one included.
TEST(HttpServerTest, SetSecurityReachesOpenConnectionsAtTheirNextRequest) {
  struct DenyAll : Admission {
    Verdict Admit(ResponseWriter& w, const HttpRequest&) override {
      http::Error(w, "Unauthorized", 401);
      return Verdict::kAnswered;
    }
    Verdict Check(ResponseWriter&, const HttpRequest&) override { return Verdict::kPass; }
    Verdict AfterCheck(ResponseWriter&, const HttpRequest&) override { return Verdict::kPass; }
    const HeaderList& Headers() const override { return headers; }
    HeaderList headers{{"X-Frame-Options", "deny"}};
  };
  Routes routes;
  TestServer srv(routes.router);
  Client before(srv.port());
  auto get = [](Client& c) {
    EXPECT_TRUE(c.Send(support::Request("GET", "/hello")));
    return c.Read();
  };
  ASSERT_TRUE(get(before));
  srv.server().SetSecurity(ServerSecurity{nullptr, std::make_shared<DenyAll>()});
  auto old = get(before);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 401);
  EXPECT_EQ(old->Header("X-Frame-Options"), "deny");
  Client after(srv.port());
  auto denied = get(after);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->Header("X-Frame-Options"), "deny");
}

TEST(HttpServerTest, ShutdownBeforeListenAndServe) {
  Routes routes;
  HttpServer server("127.0.0.1:0", routes.router);
  EXPECT_FALSE(server.Shutdown(util::Duration::Seconds(1)));
  EXPECT_TRUE(server.ListenAndServe().Is(ErrServerClosed));
}

TEST(HttpServerTest, ListenErrors) {
  // Hold a port with a plain listening socket.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));

  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + port, "listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
  };
  Routes routes;
  for (const auto& [address, message] : cases) {
    HttpServer server(address, routes.router);
    auto err = server.ListenAndServe();
    EXPECT_FALSE(err.Is(ErrServerClosed));
    EXPECT_EQ(err.Message(), message);
    EXPECT_FALSE(server.Shutdown(util::Duration::Seconds(1)));
  }
  ::close(fd);
}

}  // namespace
}  // namespace kestrine::http
