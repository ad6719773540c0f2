/*
 * Turns "host:port" text into a numeric address and port in steps: split the text, read the port,
 * look up the host. Each step returns a value or an error, and the first error ends the work with
 * the "listen tcp: " prefix added. The port is read before the host is looked up, so a bad port
 * costs no name lookup.
 */
#include "http/listen_address.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/core.h>

#include "util/ascii.hpp"

namespace kestrine::http {

namespace {

// An empty address is left out of the message, which is then the reason alone.
kestrine::Error addrError(std::string_view addr, std::string_view why) {
  if (addr.empty()) return kestrine::Error::New(std::string(why));
  return kestrine::Error::New(fmt::format("address {}: {}", addr, why));
}

kestrine::Error listenError(const kestrine::Error& cause) { return kestrine::Error::Wrap("listen tcp: " + cause.Message(), cause); }

// Port text to number: digits, or a service name known to the system.
Result<std::uint16_t> parsePort(std::string_view port) {
  if (port.empty()) return std::uint16_t{0};
  std::string_view digits = port;
  bool negative = false;
  // One sign is accepted: "+80" gives 80, while "-80" counts as a number and is refused as an
  // invalid port. A sign alone has no digits and goes on to the service lookup.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    std::uint32_t n = 0;
    for (char c : digits) {
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      // Stopping at the first value above 65535 keeps n from wrapping round on long input; it
      // never exceeds 655359.
      if (n > 0xFFFF) break;
    }
    if (negative || n > 0xFFFF) return addrError(port, "invalid port");
    return static_cast<std::uint16_t>(n);
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  std::string name(port);
  // A return of 0 does not mean the name was found; an unknown service can also give 0 with a null
  // result. The port found is in network byte order.
  if (getservbyname_r(name.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return static_cast<std::uint16_t>(ntohs(static_cast<std::uint16_t>(found->s_port)));
  }
  return kestrine::Error::New(fmt::format("lookup tcp/{}: unknown port", port));
}

std::string numericText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

Result<std::string> resolveHost(const std::string& host) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    const std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host" : util::LowerFirst(gai_strerror(rc));
    return kestrine::Error::New(fmt::format("lookup {}: {}", host, why));
  }
  const addrinfo* pick = nullptr;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
    if (a->ai_family == AF_INET6 && pick == nullptr) pick = a;
  }
  // The text is copied out before the list is freed, as pick points into it.
  std::string ip = pick != nullptr ? numericText(pick->ai_addr) : std::string();
  freeaddrinfo(list);
  if (ip.empty()) return kestrine::Error::New(fmt::format("lookup {}: no suitable address found", host));
  return ip;
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  // The port starts after the last colon.
  auto i = hp.rfind(':');
  if (i == std::string_view::npos) return addrError(hp, kMissingPort);
  std::string_view host;
  std::size_t j = 0;
  std::size_t k = 0;
  if (hp.front() == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return addrError(hp, "missing ']' in address");
    if (end + 1 == hp.size()) return addrError(hp, kMissingPort);
    // The closing bracket must stand right before the last colon. "[::1]:80:90" has a colon after
    // the bracket and gets "too many colons"; "[::1]x:80" gets "missing port".
    if (end + 1 != i) return addrError(hp, hp[end + 1] == ':' ? kTooManyColons : kMissingPort);
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // An IPv6 host needs brackets: "::1:8080" splits into "::1" and "8080", and the colons left in
    // the host refuse it.
    if (host.find(':') != std::string_view::npos) return addrError(hp, kTooManyColons);
  }
  // The searches start at j and k, past the brackets already accepted, so they find only stray
  // ones.
  if (hp.find('[', j) != std::string_view::npos) return addrError(hp, "unexpected '[' in address");
  if (hp.find(']', k) != std::string_view::npos) return addrError(hp, "unexpected ']' in address");
  return std::pair{std::string(host), std::string(hp.substr(i + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<ListenAddress> ResolveListenAddress(std::string_view address) {
  auto split = SplitHostPort(address);
  if (!split) return listenError(split.error());
  auto port = parsePort(split->second);
  if (!port) return listenError(port.error());
  ListenAddress out;
  out.port = *port;
  // With an empty host no lookup is made and ip stays empty, so ":8080" keeps that form in text.
  if (!split->first.empty()) {
    auto ip = resolveHost(split->first);
    if (!ip) return listenError(ip.error());
    out.ip = *ip;
  }
  // Built from the resolved values, so a host name or service name in the input appears here as
  // numbers.
  out.text = JoinHostPort(out.ip, std::to_string(out.port));
  return out;
}

}  // namespace kestrine::http
