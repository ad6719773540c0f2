/*
 * Checks the HTML that NewLandingPage builds and how its handler serves it. The layout tests go
 * through render, which turns a style sheet, links and a version into finished page text that
 * expectInOrder and count then search. The default style sheet is also checked by itself, as one
 * string, without building a page. The last test keeps the page object and sends requests straight
 * to the handler, with a recording writer in place of a connection.
 */
#include "http/landing_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_writer.hpp"

namespace kestrine::http {
namespace {

using support::MakeRequest;
using support::RecordingWriter;

// A page that fails to build is recorded as a failure and comes back as an empty string, so the
// caller's own checks still run and no failed result is dereferenced.
std::string render(std::string css, std::vector<LandingPageLinks> links, std::string version = "1.2.3") {
  auto page = NewLandingPage(std::move(css), "kestrine", std::move(links), std::move(version));
  EXPECT_TRUE(page.ok()) << page.error().Message();
  return page.ok() ? (*page)->Page() : std::string();
}

// Expects each piece to occur in `page`, in this order.
void expectInOrder(const std::string& page, const std::vector<std::string>& pieces) {
  // Offset just past the last match. The next search starts here, so a piece listed twice has to
  // occur twice.
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    const std::size_t found = page.find(piece, at);
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on with
    // its remaining checks.
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece;
    at = found + piece.size();
  }
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // Restarting one character after a hit also counts overlapping matches: "aa" occurs twice in
  // "aaa". For the single braces counted below this makes no difference.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(LandingPageTest, DefaultPageHasTheDocumentStructureAndLinks) {
  const std::string page = render("", {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}});
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>")) << page.substr(0, 40);
  expectInOrder(page, {
                          "<html>",
                          "<head>",
                          "<meta charset=\"UTF-8\">",
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                          "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
                          "<title>kestrine</title>",
                          "<style>" + std::string(defaultCSS) + "</style>",
                          "</head>",
                          "<body>",
                          "<h1>kestrine</h1>",
                          "<ul>",
                          "<li><a href=\"/metrics\">Metrics</a></li>",
                          "<li><a href=\"/healthz\">Health Check</a></li>",
                          "</ul>",
                          "<p class=\"version\">Version: 1.2.3</p>",
                          "</body>",
                          "</html>",
                      });
  // The search starts at the text of the last link, so a third list item would be found here while
  // the two expected ones are not.
  EXPECT_EQ(page.find("<li>", page.find("Health Check")), std::string::npos) << "one item per link";
}

// The default sheet is the entrance sheet followed by the looping one, which
// wins where they differ; both must be whole.
TEST(LandingPageTest, DefaultSheetIsTheEntranceSheetThenTheLoopingOne) {
  const std::string css(defaultCSS);
  // Several pieces, such as the h1 rule and the media query, are listed twice on purpose. The
  // second copy has to come after the first, and the two fadeInUp variants show which sheet is
  // which.
  expectInOrder(css, {"\nbody {\n", "    background: linear-gradient(45deg, #6e7dff, #00b5e2);\n    transition",
                      "h1 {\n", "    animation: fadeInDown 1s ease-out;\n}\n", "ul li {\n", "    cursor: pointer;\n}\n",
                      "@media (max-width: 768px)", "@keyframes fadeInUp {\n    from { opacity: 0;",
                      "\n\nbody {\n", "    animation: gradientShift 8s infinite alternate ease-in-out;\n    transition",
                      "h1 {\n", "    animation: bounce 3s infinite ease-in-out;\n}\n",
                      "    cursor: pointer;\n    animation: float 5s infinite alternate ease-in-out;\n}\n",
                      "@media (max-width: 768px)", "@keyframes fadeInUp {\n    0%, 100% { opacity: 0.7;",
                      "@keyframes pulse {"});
  EXPECT_TRUE(css.ends_with("    100% { transform: scale(1); }\n}\n"));
  // Unequal counts would reveal a rule cut off at the seam between the sheets or at the end.
  EXPECT_EQ(count(css, "{"), count(css, "}"));
}

TEST(LandingPageTest, ValuesGoInUnescapedAndCustomCssReplacesTheDefault) {
  // The path has an ampersand, quotes and angle brackets, all of which HTML escaping would change.
  // The page must hold the same bytes, so whoever passes in links and versions has to escape them
  // first.
  const std::string path = "/scrape?a=1&b=\"<x>\"";
  const std::string page = render("h1{color:red}", {{path, "M & <M>"}}, "v\"2");
  expectInOrder(page, {"<style>h1{color:red}</style>", "<li><a href=\"" + path + "\">M & <M></a></li>",
                       "Version: v\"2</p>"});
  // The default sheet contains @keyframes and the custom one does not, so a hit would mean both
  // were written.
  EXPECT_EQ(page.find("@keyframes"), std::string::npos);
}

TEST(LandingPageTest, NoLinksGiveAnEmptyList) {
  const std::string page = render("", {});
  const std::size_t open = page.find("<ul>");
  const std::size_t close = page.find("</ul>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // The 4 is the length of "<ul>", so the substring is exactly what lies between the two tags.
  // Spaces and newlines from the template are allowed there, anything else is not.
  EXPECT_EQ(page.substr(open + 4, close - open - 4).find_first_not_of(" \n"), std::string::npos);
}

TEST(LandingPageTest, ServesThePageOnlyAtTheRoot) {
  auto page = NewLandingPage("", "kestrine", {{"/metrics", "Metrics"}}, "1.0.0");
  ASSERT_TRUE(page.ok());
  // The first star opens the result, the second the pointer it holds. The reference is good for as
  // long as page lives.
  LandingPageHandler& handler = **page;

  for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
    SCOPED_TRACE(method);
    RecordingWriter w;
    HttpRequest r = MakeRequest(method, "/");
    // The query is set to show that the path alone decides whether the page is served.
    r.query = "x=1";
    handler.ServeHTTP(w, r);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), "text/html; charset=UTF-8");
    // This holds for HEAD as well: the handler writes the full body and leaves dropping it to the
    // code that sends the reply.
    EXPECT_EQ(w.body, handler.Page());
  }

  // The handler compares the path as it stands. The empty path and "//" are not cleaned up to "/"
  // here, so they miss too.
  for (const char* path : {"/index.html", "/metrics/", "//", "/favicon.ico/x", ""}) {
    SCOPED_TRACE(path);
    RecordingWriter w;
    handler.ServeHTTP(w, MakeRequest("GET", path));
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body, "404 page not found\n");
  }
}

}  // namespace
}  // namespace kestrine::http
