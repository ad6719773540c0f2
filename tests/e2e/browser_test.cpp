// The landing page as a browser renders it: headless Chromium, when installed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

using ::testing::HasSubstr;

// Used both to decide whether the test is skipped and to build the command.
constexpr const char* kChromium = "/usr/bin/chromium";

// Returns what the browser prints on standard output, or an empty string if the command could not
// be started. The exit status is not reported, so callers judge by the output or the file
// produced. Both arguments go to the shell unquoted, so paths in them must not contain spaces.
std::string RunChromium(const std::string& profile, const std::string& args) {
  // Without the networking switches Chromium keeps dialling out on a closed network.
  std::string cmd = std::string("timeout 60 ") + kChromium +
                    " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                    " --disable-background-networking --disable-component-update --disable-sync"
                    " --user-data-dir=" + profile + " " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The caller must make sure that at + 3 is inside the string. Each char passes through uint8_t
// first, since a signed one of 0x80 or more would spill ones into the higher bytes. The bytes 00
// 00 03 E8 give 3 * 256 + 232 = 1000.
uint32_t BigEndian32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

TEST(Browser, LandingPageRendersHeadingLinksAndVersion) {
  if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  int port = FreePort();
  auto k = StartListening(port, BasicConfig(port, "/var/log/browser.log"));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  std::string dom = RunChromium(k->Dir() + "/profile-dom", "--dump-dom " + url);
  EXPECT_THAT(dom, HasSubstr("<title>kestrine</title>"));
  EXPECT_THAT(dom, HasSubstr("<h1>kestrine</h1>"));
  EXPECT_THAT(dom, HasSubstr("<a href=\"/metrics\">Metrics</a>"));
  EXPECT_THAT(dom, HasSubstr("<a href=\"/healthz\">Health Check</a>"));
  EXPECT_THAT(dom, HasSubstr("<p class=\"version\">Version: 1.0.0</p>"));

  const std::string png = k->Dir() + "/page.png";
  RunChromium(k->Dir() + "/profile-shot", "--window-size=1000,900 --screenshot=" + png + " " + url);
  std::string image = ReadFile(png);
  // A PNG starts with an 8-byte signature, then 4 bytes of length and 4 of chunk type, which puts
  // the width at offset 16 and the height at 20.
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
  EXPECT_EQ(BigEndian32(image, 16), 1000u);
  EXPECT_EQ(BigEndian32(image, 20), 900u);
  // A blank page compresses to almost nothing; the styled page does not.
  EXPECT_GT(image.size(), 20000u);
  EXPECT_EQ(Stop(*k), 0);
}

}  // namespace
}  // namespace kestrine::e2e
