#pragma once

// Turns a listen address "host:port" into something a socket can bind, with
// the error texts a Go listener gives for the same input.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace kestrine::http {

struct ListenAddress {
  std::string ip;          // numeric address; empty means every interface
  std::uint16_t port = 0;  // 0 lets the system choose
  std::string text;        // as messages show it: "127.0.0.1:8080", "[::1]:8080", ":8080"
};

// Splits "host:port", "[v6]:port" or ":port". Errors read like
// "address ::1:8080: too many colons in address".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// "host:port" with brackets around an IPv6 host.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Splits and resolves; a name resolves to its first IPv4 address when it has
// one. Errors are complete messages, e.g.
// "listen tcp: address 127.0.0.1: missing port in address".
Result<ListenAddress> ResolveListenAddress(std::string_view address);

}  // namespace kestrine::http
