/*
 * Cuts one HTTP/1.x response off the front of a byte buffer. The head is parsed first, once its
 * blank line has arrived, and its status and headers then decide how the end of the body is found:
 * no body, chunks, a length, or the end of the connection. No state is kept between calls, so a
 * caller that gets 0 calls again with the same bytes and more behind them. Failure travels as -1
 * through the helpers, each of which words its own error.
 */
#include "support/http_response.hpp"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace kestrine::support {

namespace {

// A response head longer than this is taken as garbage rather than waited for.
constexpr std::size_t kMaxHead = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool parseHead(std::string_view head, HttpResponse& out, std::string& error) {
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The shortest line accepted is "HTTP/1.1 200", which has 12 characters: 9 for the version and
  // its blank, then 3 digits. A reason phrase is optional, but a blank must come before it.
  if (line.size() < 12 || (line.substr(0, 9) != "HTTP/1.1 " && line.substr(0, 9) != "HTTP/1.0 ") ||
      !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
    error = "bad status line: " + std::string(line.substr(0, 80));
    return false;
  }
  out.statusLine = std::string(line);
  out.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    std::size_t colon = line.find(':');
    // A blank before the colon is refused, so "Name : x" fails while "Name: x" passes. With no
    // blank at all, find gives npos, which is never below `colon`.
    if (colon == std::string_view::npos || colon == 0 || line.find(' ') < colon) {
      error = "bad header line: " + std::string(line.substr(0, 80));
      return false;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return true;
}

// Decodes a chunked body starting at `pos`; returns the end, 0 when
// incomplete, -1 when malformed.
long decodeChunked(std::string_view data, std::size_t pos, std::string& body, std::string& error) {
  // For "3\r\nhel\r\n" at pos 0, eol is 1, the data starts at 3 and the next chunk at 1 + 2 + 3 +
  // 2 = 8.
  for (;;) {
    std::size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) return 0;
    std::string sizeText(data.substr(pos, eol - pos));
    char* end = nullptr;
    unsigned long n = std::strtoul(sizeText.c_str(), &end, 16);
    // strtoul stops at the first character that is no hex digit. That must be the end of the text
    // or the ';' that opens a chunk extension; "zz" stops at once and is refused.
    if (sizeText.empty() || (*end != '\0' && *end != ';')) {
      error = "bad chunk size: " + sizeText.substr(0, 40);
      return -1;
    }
    if (n == 0) {
      std::size_t trailerEnd = data.find("\r\n", eol + 2);
      if (trailerEnd == std::string_view::npos) return 0;
      return static_cast<long>(trailerEnd + 2);
    }
    // A chunk is taken only when its data and the line end after it are both there.
    if (data.size() < eol + 2 + n + 2) return 0;
    body.append(data.substr(eol + 2, n));
    pos = eol + 2 + n + 2;
  }
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return true;
  }
  return false;
}

long ParseResponse(std::string_view data, bool eof, HttpResponse& out, std::string& error, bool head) {
  std::size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    // Without this limit, a peer that never sends a blank line would be reported as "needs more"
    // for as long as it kept sending.
    if (data.size() > kMaxHead) {
      error = "response head too long";
      return -1;
    }
    return 0;
  }
  // Clears what an earlier response left in `out`. Until the head is complete, `out` is not
  // touched.
  out = HttpResponse();
  if (!parseHead(data.substr(0, headEnd), out, error)) return -1;
  const std::size_t bodyStart = headEnd + 4;
  const auto complete = [&](std::size_t end) {
    out.ok = true;
    return static_cast<long>(end);
  };
  // These cases come before the header checks, because such replies may carry a Content-Length or
  // Transfer-Encoding that describes a body which is not sent.
  if (head || out.status == 204 || out.status == 304 || out.status / 100 == 1) return complete(bodyStart);
  // Chunked framing is looked at before Content-Length, so it wins when a reply has both.
  if (equalsIgnoringCase(out.Header("Transfer-Encoding"), "chunked")) {
    long end = decodeChunked(data, bodyStart, out.body, error);
    return end > 0 ? complete(static_cast<std::size_t>(end)) : end;
  }
  std::string length = out.Header("Content-Length");
  if (length.empty()) {
    if (!eof) return 0;
    out.body = std::string(data.substr(bodyStart));
    return complete(data.size());
  }
  // Digits only, so "-1" is refused here and does not reach stoul. At most 12 of them keep the
  // number well inside a 64-bit unsigned long.
  if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 12) {
    error = "bad Content-Length: " + length;
    return -1;
  }
  std::size_t n = std::stoul(length);
  if (data.size() < bodyStart + n) return 0;
  out.body = std::string(data.substr(bodyStart, n));
  return complete(bodyStart + n);
}

}  // namespace kestrine::support
