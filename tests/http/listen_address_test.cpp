/*
 * Checks how a listen address is taken apart and resolved. SplitHostPort is tested for the host
 * and port text or the error it gives, and ResolveListenAddress for the address, the numeric port
 * and the text form. Split errors come back from the resolver with "listen tcp: " in front, so the
 * wording in both tables has to change together.
 */
#include "http/listen_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::http {
namespace {

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string in;
    std::string host;
    std::string port;
    std::string error;  // empty when it splits
  };
  // Brackets are what set an IPv6 host apart from its port: "[::1]:8080" gives "::1" and "8080",
  // while "::1:8080" is refused. An empty host or port still splits, as in ":8080" and
  // "localhost:", but a missing colon does not.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080", ""},
      {":8080", "", "8080", ""},
      {"[::1]:8080", "::1", "8080", ""},
      {"localhost:", "localhost", "", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:8080", "", "", "address ::1:8080: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]:80", "", "", "address a]:80: unexpected ']' in address"},
      {"", "", "", "missing port in address"},
  };
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
}

TEST(ResolveListenAddressTest, Table) {
  struct Case {
    std::string in;
    std::string ip;
    int port;
    std::string text;
    std::string error;
  };
  // Port 0 is accepted and kept as 0, and 65536 is one past the largest 16-bit port. A bad port is
  // reported by its own text, without the host.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, "127.0.0.1:8080", ""},
      {":8080", "", 8080, ":8080", ""},
      {"[::1]:9100", "::1", 9100, "[::1]:9100", ""},
      {"127.0.0.1:0", "127.0.0.1", 0, "127.0.0.1:0", ""},
      {"::1:8080", "", 0, "", "listen tcp: address ::1:8080: too many colons in address"},
      {"127.0.0.1", "", 0, "", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:65536", "", 0, "", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:-1", "", 0, "", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:nosuchservice", "", 0, "", "listen tcp: lookup tcp/nosuchservice: unknown port"},
  };
  for (const auto& c : cases) {
    auto r = ResolveListenAddress(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->ip, c.ip);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->text, c.text);
  }
}

TEST(ResolveListenAddressTest, NamePrefersIPv4) {
  auto r = ResolveListenAddress("localhost:80");
  // Whether localhost resolves depends on the machine, so a failure here skips the test.
  if (!r.ok()) GTEST_SKIP() << "localhost does not resolve here: " << r.error().Message();
  // IPv6 text contains a colon and dotted IPv4 text does not, which is enough to tell them apart.
  EXPECT_EQ(r->ip.find(':'), std::string::npos) << r->ip;
}

}  // namespace
}  // namespace kestrine::http
