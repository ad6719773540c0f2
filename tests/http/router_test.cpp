/*
 * Checks how a Router picks the handler for a path, when it answers with a redirect and what it
 * writes in each case. Routers are filled with Named handlers, so a match can be told by name.
 * Find is tested for the lookup itself, Route for a whole request, and ServeHTTP for the reply,
 * recorded in a ResponseBuffer. CleanPath, which gives the canonical form of a path, has its own
 * table.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "http/response_buffer.hpp"

namespace kestrine::http {
namespace {

// A handler that only has a name, so a test can tell which one matched.
class Named : public Handler {
 public:
  explicit Named(std::string name, bool blocking = false) : name_(std::move(name)), blocking_(blocking) {}
  // The body carries the handler's name and the method, so a test can see from the reply who
  // served what.
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) override { w.Write(name_ + " " + r.method); }
  bool Blocking(const HttpRequest&) const override { return blocking_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool blocking_;
};

// The cast is unchecked, so pass only handlers that a test registered as Named. One supplied by
// the router itself must not come here.
std::string nameOf(const Handler* h) { return h == nullptr ? "<none>" : static_cast<const Named*>(h)->name(); }

// Registers exact patterns and two nested subtrees, which end in a slash. Of these handlers only
// "/metrics" says that it may block. With the root pattern unmatched paths fall to "/", without it
// they have no handler.
Router makeRouter(bool withRoot) {
  Router r;
  for (std::string p : {"/healthz", "/metrics", "/stats/", "/stats/deep/", "/favicon.ico"}) {
    // Handle returns an error that tests false when the pattern was accepted.
    EXPECT_FALSE(r.Handle(p, std::make_shared<Named>(p, p == "/metrics")));
  }
  if (withRoot) {
    EXPECT_FALSE(r.Handle("/", std::make_shared<Named>("/")));
  }
  return r;
}

HttpRequest request(std::string method, std::string path, std::string query = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query);
  // The question mark is added only for a non-empty query, as the target is meant to look like the
  // one on the request line.
  r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
  return r;
}

TEST(CleanPathTest, Table) {
  // A final slash is kept, but ".." without one leaves none: "/a/b/.." gives "/a" and "/a/b/../"
  // gives "/a/". Going above the root stops at the root. Only whole "." and ".." segments count,
  // so "..c" is an ordinary name.
  const std::map<std::string, std::string> cases = {
      {"", "/"},           {"/", "/"},           {"abc", "/abc"},     {"//a//b", "/a/b"},
      {"/a/./b/", "/a/b/"}, {"/a/../../b", "/b"}, {"/a/b/..", "/a"},   {"/a/b/../", "/a/"},
      {"/..", "/"},        {"/./", "/"},         {"/x//", "/x/"},     {"/a/.b/..c", "/a/.b/..c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "path " << in;
}

TEST(RouterTest, FindTable) {
  struct Case {
    bool withRoot;
    std::string path;
    std::string query;
    std::string handler;   // expected handler name, "<none>" for none
    std::string redirect;  // expected 301 location, empty for none
  };
  // "/stats/deeper" goes to "/stats/" because the pattern "/stats/deep/" includes its slash and so
  // is no prefix of it. "//stats" needs both cleaning and a slash, and gets both in one redirect.
  // "/a b" is already canonical, so the space by itself causes no redirect.
  const Case cases[] = {
      // exact patterns match only themselves
      {true, "/healthz", "", "/healthz", ""},
      {true, "/healthz/", "", "/", ""},
      {true, "/metricsx", "", "/", ""},
      {true, "/", "", "/", ""},
      {true, "/nothing/here", "", "/", ""},
      {false, "/nothing", "", "<none>", ""},
      // subtrees, the longest pattern wins
      {true, "/stats/", "", "/stats/", ""},
      {true, "/stats/a/b", "", "/stats/", ""},
      {true, "/stats/deep/x", "", "/stats/deep/", ""},
      {true, "/stats/deeper", "", "/stats/", ""},
      // a subtree root without its slash
      {true, "/stats", "", "<none>", "/stats/"},
      {true, "/stats", "a=1&b", "<none>", "/stats/?a=1&b"},
      {true, "/stats/deep", "", "<none>", "/stats/deep/"},
      {true, "//stats", "", "<none>", "/stats/"},
      // non-canonical paths, query kept
      {true, "//healthz", "", "<none>", "/healthz"},
      {true, "//healthz", "x=1&y=2", "<none>", "/healthz?x=1&y=2"},
      {true, "/a/./b", "", "<none>", "/a/b"},
      {true, "/a/../healthz", "", "<none>", "/healthz"},
      {true, "/healthz/.", "", "<none>", "/healthz"},
      {true, "/x//", "", "<none>", "/x/"},
      {true, "/..", "", "<none>", "/"},
      {false, "/a//b", "", "<none>", "/a/b"},
      // the location is escaped again; the query stays as received
      {true, "//a b", "q=%20", "<none>", "/a%20b?q=%20"},
      {true, "/a b", "", "/", ""},
  };
  Router withRoot = makeRouter(true);
  Router noRoot = makeRouter(false);
  for (const auto& c : cases) {
    auto m = (c.withRoot ? withRoot : noRoot).Find(c.path, c.query);
    EXPECT_EQ(nameOf(m.handler), c.handler) << c.path << "?" << c.query;
    // Both fields are compared in each case, so a redirect that also carried a handler would fail.
    EXPECT_EQ(m.redirect, c.redirect) << c.path << "?" << c.query;
  }
}

TEST(RouterTest, HandleRejectsBadPatterns) {
  Router r;
  // Registered first so that the second "/a" in the table is a duplicate.
  ASSERT_FALSE(r.Handle("/a", std::make_shared<Named>("a")));
  struct Case {
    std::string pattern;
    bool nullHandler;
    std::string message;
  };
  const Case cases[] = {
      {"", false, "http: invalid pattern"},
      {"metrics", false, "http: invalid pattern metrics"},
      {"/a", false, "http: multiple registrations for /a"},
      {"/b", true, "http: nil handler"},
  };
  for (const auto& c : cases) {
    auto err = r.Handle(c.pattern, c.nullHandler ? nullptr : std::make_shared<Named>("x"));
    ASSERT_TRUE(err) << c.pattern;
    EXPECT_EQ(err.Message(), c.message);
  }
  // A rejected pattern leaves the router as it was.
  EXPECT_EQ(nameOf(r.Find("/a").handler), "a");
  // This router has no root pattern, so "/b" would be found only if its failed registration had
  // left something behind.
  EXPECT_EQ(r.Find("/b").handler, nullptr);
}

TEST(RouterTest, ServesMatchedHandlerForAnyMethod) {
  Router r = makeRouter(true);
  // BREW is no standard method; the router passes it on and leaves refusing methods to the
  // handler.
  for (std::string method : {"GET", "POST", "DELETE", "BREW"}) {
    ResponseBuffer w;
    r.ServeHTTP(w, request(method, "/healthz"));
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Body(), "/healthz " + method);
  }
}

TEST(RouterTest, RedirectReply) {
  Router r = makeRouter(true);
  const std::string location = "/healthz?a=1&b=2";
  // GET and HEAD get the small page (the server drops it for HEAD); other
  // methods only the status and the location.
  for (std::string method : {"GET", "HEAD", "POST"}) {
    ResponseBuffer w;
    r.ServeHTTP(w, request(method, "//healthz", "a=1&b=2"));
    EXPECT_EQ(w.Status(), 301) << method;
    ASSERT_NE(w.Header("Location"), nullptr);
    // The ampersand is plain in the header but escaped in the page below, where it stands inside
    // an HTML attribute.
    EXPECT_EQ(*w.Header("Location"), location);
    if (method == "POST") {
      // A null pointer means that the header was not set at all, which is different from an empty
      // value.
      EXPECT_EQ(w.Header("Content-Type"), nullptr);
      EXPECT_EQ(w.Body(), "");
    } else {
      ASSERT_NE(w.Header("Content-Type"), nullptr);
      EXPECT_EQ(*w.Header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(w.Body(), "<a href=\"/healthz?a=1&amp;b=2\">Moved Permanently</a>.\n\n");
    }
  }
}

TEST(RouterTest, UnmatchedPathGets404) {
  Router r = makeRouter(false);
  ResponseBuffer w;
  r.ServeHTTP(w, request("GET", "/nothing"));
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Body(), "404 page not found\n");
  ASSERT_NE(w.Header("Content-Type"), nullptr);
  EXPECT_EQ(*w.Header("Content-Type"), "text/plain; charset=utf-8");
  ASSERT_NE(w.Header("X-Content-Type-Options"), nullptr);
}

TEST(RouterTest, AsteriskTargetIsBadRequest) {
  Router r = makeRouter(true);
  // An asterisk is not a path, so it is refused before the root pattern could catch it.
  HttpRequest req = request("GET", "*");
  req.target = "*";
  ResponseBuffer w;
  r.ServeHTTP(w, req);
  EXPECT_EQ(w.Status(), 400);
  ASSERT_NE(w.Header("Connection"), nullptr);
  // The connection is also ended after this error, through the header that the reply code reads.
  EXPECT_EQ(*w.Header("Connection"), "close");
}

// The server looks a request up once and asks the matched handler whether
// it may block; redirects and misses have no handler and never block.
TEST(RouterTest, RouteGivesTheHandlerThatServes) {
  Router r = makeRouter(true);
  auto blocks = [&r](const HttpRequest& req) {
    // The match is kept in a local while its handler is in use, and the null test has to come
    // before the call.
    Router::Match m = r.Route(req);
    return m.handler != nullptr && m.handler->Blocking(req);
  };
  EXPECT_TRUE(blocks(request("GET", "/metrics")));
  EXPECT_FALSE(blocks(request("GET", "/healthz")));
  // The cleaned path belongs to a blocking handler, but the redirect is written without running
  // it.
  EXPECT_FALSE(blocks(request("GET", "//metrics")));  // answered with a redirect
  EXPECT_EQ(r.Route(request("GET", "//metrics")).redirect, "/metrics");
  HttpRequest star = request("OPTIONS", "*");
  star.target = "*";
  EXPECT_EQ(r.Route(star).handler, nullptr);
  Router plain = makeRouter(false);
  // Two different misses give the same handler pointer. The two are compared with each other and
  // not passed to nameOf, which expects a Named.
  EXPECT_EQ(plain.Route(request("GET", "/nothing")).handler, plain.Route(request("GET", "/")).handler);
}

}  // namespace
}  // namespace kestrine::http
