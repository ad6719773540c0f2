/*
 * Turns a buffered response into the final status, headers and body, and decides whether the
 * connection stays open. PrepareReply filters the handler's headers, noting on the way which ones
 * the server need not add, then appends its own and works out the length. It guesses a content
 * type from the body when the handler named none, and takes the date ready made from the context.
 * The date functions share no state between threads, so they need no lock.
 */
#include "http/reply.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "util/header_list.hpp"

namespace kestrine::http {

namespace {

// Compares whole list elements without regard to case: "keep-alive, Close" holds "close", but
// "closed" does not.
bool hasToken(std::string_view list, std::string_view token) {
  bool found = false;
  util::ForEachListElement(list, [&](std::string_view item) { found = found || util::EqualFold(item, token); });
  return found;
}

// A colon or line break inside a name would end it early on the wire. The bytes are read as
// unsigned so that those from 0x80 up fail the upper bound instead of turning negative.
bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == ':') return false;
  }
  return true;
}

// Line breaks in a value would end the header early and let a value forge
// further headers; they become blanks.
std::string cleanValue(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// These statuses end at the header; a body after one would be read as the start of the next reply.
bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

}  // namespace

Reply PrepareReply(ResponseBuffer& response, const ReplyContext& ctx) {
  Reply out;
  out.status = response.Status();
  // A status line has room for exactly three digits, so 99 or 1000 goes out as 500.
  if (out.status < 100 || out.status > 999) out.status = 500;
  const bool withBody = bodyAllowed(out.status);
  std::string body = std::move(response.Body());

  bool handlerClose = false;
  bool hasType = false;
  bool hasEncoding = false;
  bool hasDate = false;
  std::string handlerLength;
  for (const auto& [name, value] : response.Headers()) {
    if (!validName(name)) continue;
    // The handler's Connection header is not copied. Only a wish to close is kept, and the header
    // is written further down from the final decision, so the two cannot disagree.
    if (util::EqualFold(name, "Connection")) {
      handlerClose = handlerClose || hasToken(value, "close");
      continue;
    }
    // Held back because the real body size usually replaces it; it matters only for HEAD and 304,
    // where no body shows the length.
    if (util::EqualFold(name, "Content-Length")) {
      handlerLength = value;
      continue;
    }
    if (util::EqualFold(name, "Transfer-Encoding")) continue;  // the body always goes with a length
    // Skipped here because the extra headers are all appended after the loop, and the name would
    // otherwise go out twice.
    if (ctx.extraHeaders != nullptr && std::any_of(ctx.extraHeaders->begin(), ctx.extraHeaders->end(),
                                                   [&n = name](const auto& h) { return util::EqualFold(h.first, n); })) {
      continue;
    }
    hasType = hasType || util::EqualFold(name, "Content-Type");
    hasEncoding = hasEncoding || util::EqualFold(name, "Content-Encoding");
    hasDate = hasDate || util::EqualFold(name, "Date");
    out.headers.emplace_back(name, cleanValue(value));
  }

  if (ctx.extraHeaders != nullptr) {
    for (const auto& h : *ctx.extraHeaders) out.headers.push_back(h);
  }
  // Encoded bytes, such as gzip, would reveal the encoding and not the content, so no type is
  // guessed for them.
  if (withBody && !body.empty() && !hasType && !hasEncoding) {
    out.headers.emplace_back("Content-Type", std::string(DetectContentType(body)));
  }
  if (!hasDate) out.headers.emplace_back("Date", ctx.date);
  // A body that is sent is measured, even when empty, which gives "0". For HEAD the handler's own
  // length wins: if it set 500 and wrote nothing, 500 goes out.
  if (withBody && !ctx.head) {
    out.headers.emplace_back("Content-Length", std::to_string(body.size()));
  } else if (!handlerLength.empty() && (ctx.head || out.status == 304)) {
    out.headers.emplace_back("Content-Length", cleanValue(handlerLength));
  } else if (withBody && !body.empty()) {
    // HEAD: the length the same GET would have had.
    out.headers.emplace_back("Content-Length", std::to_string(body.size()));
  }

  out.keepAlive = ctx.requestKeepAlive && !ctx.forceClose && !handlerClose;
  // HTTP/1.1 connections stay open by default and HTTP/1.0 ones close, so only a departure from
  // the default is announced.
  if (ctx.version >= 11 && !out.keepAlive) out.headers.emplace_back("Connection", "close");
  if (ctx.version == 10 && out.keepAlive) out.headers.emplace_back("Connection", "keep-alive");

  if (withBody && !ctx.head) out.body = std::move(body);
  return out;
}

// The checks run from specific to general and the first match wins. The result points at string
// literals, so it stays valid after the body is gone.
std::string_view DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  std::string_view trimmed = data;
  while (!trimmed.empty() &&
         (trimmed.front() == ' ' || trimmed.front() == '\t' || trimmed.front() == '\n' ||
          trimmed.front() == '\r' || trimmed.front() == '\f')) {
    trimmed.remove_prefix(1);
  }
  // An HTML tag counts when a blank or ">" follows it.
  static constexpr std::array<std::string_view, 17> kHtml = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV",  "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P",    "<!--"};
  for (auto tag : kHtml) {
    // The size must exceed the tag's so that there is a next byte to read. "<br>" fails against
    // "<B" because "r" follows, then matches "<BR"; a bare "<p" at the end matches nothing.
    if (trimmed.size() > tag.size() && util::EqualFold(trimmed.substr(0, tag.size()), tag)) {
      char next = trimmed[tag.size()];
      if (next == ' ' || next == '>') return "text/html; charset=utf-8";
    }
  }
  if (trimmed.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
  struct Magic {
    std::string_view prefix;
    std::string_view type;
  };
  // Prefixes with a zero byte need their length spelled out: one that starts with zero would
  // become an empty string, and that matches every body.
  static constexpr std::array<Magic, 6> kMagic = {{
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"%PDF-", "application/pdf"},
  }};
  // Compared with the untrimmed data, since leading blanks are part of a binary file.
  for (const auto& m : kMagic) {
    if (data.substr(0, m.prefix.size()) == m.prefix) return m.type;
  }
  for (unsigned char c : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) count as text. Bytes from 0x80
    // up pass too, so UTF-8 stays plain text, as does an empty body.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

std::string CurrentHttpDate() {
  // Formatted once a second per thread, not once a reply.
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != cachedSecond) {
    cached = FormatHttpDate(now);
    cachedSecond = second;
  }
  return cached;
}

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  static constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // By hand: at a scrape a second, this runs once a scrape, always cold,
  // and a general formatter's parsing costs more than the digits. The
  // clock's nanoseconds reach from 1677 to 2262: four digits of year.
  std::string out = "Www, 00 Mmm 0000 00:00:00 GMT";
  // Fills a fixed-width field from the right, keeping leading zeros: 7 with width 2 writes "7",
  // then "0" before it.
  auto digits = [&out](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  // Each name takes three letters, so Monday, day 1, starts at offset 3.
  out.replace(0, 3, kDays.substr(3 * (tm.tm_wday % 7), 3));
  digits(5, tm.tm_mday, 2);
  out.replace(8, 3, kMonths.substr(3 * (tm.tm_mon % 12), 3));
  // tm_year counts from 1900: 106 gives 2006.
  digits(12, tm.tm_year + 1900, 4);
  digits(17, tm.tm_hour, 2);
  digits(20, tm.tm_min, 2);
  digits(23, tm.tm_sec, 2);
  return out;
}

}  // namespace kestrine::http
