#include "util/validate_uri.hpp"

#include <string>

#include <fmt/core.h>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/redact_uri.hpp"

namespace kestrine::util {

namespace {

// Which part of a URI a text comes from; decides which characters and
// escapes it may hold.
enum class Part { kPath, kHost, kZone, kUserPassword };

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A double-quoted text with control bytes, quotes, backslashes and bytes
// that are not UTF-8 escaped, so an error message stays on one line.
std::string quoteURIPart(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      AppendHexByte(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Keep a well-formed multi-byte sequence, escape a stray byte.
      std::size_t len = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
      bool ok = len != 0 && i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (ok) {
        out.append(s.substr(i, len));
        i += len - 1;
      } else {
        out += "\\x";
        AppendHexByte(out, c);
      }
    }
  }
  out += '"';
  return out;
}

// True when a byte may not appear unescaped in a host name.
bool hostMustEscape(unsigned char c) {
  if (isAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
    case '-': case '_': case '.': case '~':
      return false;
    default:
      return true;
  }
}

kestrine::Error escapeError(std::string_view s) {
  return kestrine::Error::New("invalid URL escape " + quoteURIPart(s));
}

// Checks the percent escapes of `s` and, in a host, its characters.
kestrine::Error checkEscapes(std::string_view s, Part part) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return escapeError(s.substr(i, 3));
      const std::string_view escape = s.substr(i, 3);
      const int value = HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]);
      // In a host only non-ASCII bytes may be escaped (and "%25" for a zone).
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && escape != "%25") return escapeError(escape);
      if (part == Part::kZone && escape != "%25" && value != ' ' &&
          hostMustEscape(static_cast<unsigned char>(value))) {
        return escapeError(escape);
      }
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && hostMustEscape(c)) {
      return kestrine::Error::New("invalid character " + quoteURIPart(s.substr(i, 1)) + " in host name");
    }
    ++i;
  }
  return {};
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

kestrine::Error checkHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return kestrine::Error::New("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return kestrine::Error::New("invalid port " + quoteURIPart(colonPort) + " after host");
    }
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto err = checkEscapes(host.substr(0, zone), Part::kHost)) return err;
      if (auto err = checkEscapes(host.substr(zone, close - zone), Part::kZone)) return err;
      return checkEscapes(host.substr(close), Part::kHost);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return kestrine::Error::New("invalid port " + quoteURIPart(colonPort) + " after host");
    }
  }
  return checkEscapes(host, Part::kHost);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlpha(c) || IsDigit(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// "[userinfo@]host[:port]"
kestrine::Error checkAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto err = checkHost(host)) return err;
  if (at == std::string_view::npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return kestrine::Error::New("net/url: invalid userinfo");
  const std::size_t colon = userinfo.find(':');
  if (auto err = checkEscapes(userinfo.substr(0, colon), Part::kUserPassword)) return err;
  if (colon != std::string_view::npos) return checkEscapes(userinfo.substr(colon + 1), Part::kUserPassword);
  return {};
}

// Splits off a leading scheme (letter, then letters, digits, "+", "-", ".",
// then ":"). No scheme when the text does not start like one.
kestrine::Error splitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  scheme.clear();
  rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (isAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return kestrine::Error::New("missing protocol scheme");
      scheme += LowerAscii(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    return {};
  }
  return {};
}

// Parses `raw` as an HTTP request target; on success `scheme` holds the
// lower-case scheme, empty for "*" and absolute paths.
kestrine::Error parseRequestTarget(std::string_view raw, std::string& scheme) {
  scheme.clear();
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return kestrine::Error::New("net/url: invalid control character in URL");
    }
  }
  if (raw.empty()) return kestrine::Error::New("empty url");
  if (raw == "*") return {};

  std::string_view rest;
  if (auto err = splitScheme(raw, scheme, rest)) return err;
  rest = rest.substr(0, rest.find('?'));  // the query is not checked

  if (rest.empty() || rest[0] != '/') {
    // "scheme:opaque" is a valid absolute URI; anything else without a
    // leading slash is not a request target.
    if (!scheme.empty()) return {};
    return kestrine::Error::New("invalid URI for request");
  }
  if (!scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto err = checkAuthority(authority)) return err;
  }
  return checkEscapes(rest, Part::kPath);
}

// `message` with every quoted piece that occurs in `secret` shown as "xxxxx".
std::string scrubQuoted(const std::string& message, std::string_view secret) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = message.find('"', pos);
    const std::size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) break;
    std::string_view inside = std::string_view(message).substr(open + 1, close - open - 1);
    out.append(message, pos, open + 1 - pos);
    out += !inside.empty() && secret.find(inside) != std::string_view::npos ? std::string_view("xxxxx") : inside;
    out += '"';
    pos = close + 1;
  }
  out.append(message, pos);
  return out;
}

}  // namespace

kestrine::Error ValidateURI(std::string_view uri) {
  std::string scheme;
  if (kestrine::Error cause = parseRequestTarget(uri, scheme)) {
    // The message is printed: the URI shows no password, nor does any
    // piece of the user information that the parser quotes.
    if (auto span = PasswordSpan(uri)) {
      std::string scrubbed = scrubQuoted(cause.Message(), uri.substr(0, span->second));
      if (scrubbed != cause.Message()) cause = kestrine::Error::New(std::move(scrubbed));
    }
    kestrine::Error parseErr =
        kestrine::Error::Wrap(fmt::format("parse {}: {}", quoteURIPart(RedactURI(uri)), cause.Message()), cause);
    return kestrine::Error::Wrap("invalid URI format: " + parseErr.Message(), parseErr);
  }
  if (scheme == "http" || scheme == "https") return {};
  return kestrine::Error::New("unsupported scheme: " + scheme);
}

}  // namespace kestrine::util
