#pragma once

// Turns what a handler wrote into the reply that goes on the wire: the
// headers the server adds, HEAD and bodiless statuses, and whether the
// connection stays open afterwards.

#include <chrono>
#include <string>
#include <string_view>

#include "http/response_buffer.hpp"

namespace kestrine::http {

struct ReplyContext {
  bool head = false;              // the request was HEAD
  unsigned version = 11;          // of the request: 10 or 11
  bool requestKeepAlive = true;   // what the request's version and Connection header ask for
  bool forceClose = false;        // shutting down, or the request body was left unread
  std::string date;               // the "Date" value, unless the handler set one
  // Set on every reply, replacing a handler's header of the same name.
  const HeaderList* extraHeaders = nullptr;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // everything, including Content-Length and Connection when due
  std::string body;    // the bytes to send after the header
  bool keepAlive = true;
};

// Consumes the buffer's body.
Reply PrepareReply(ResponseBuffer& response, const ReplyContext& context);

// A content type from the first bytes of a body: HTML, XML, a few image
// formats, else plain text or, with control bytes, "application/octet-stream".
std::string_view DetectContentType(std::string_view body);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHttpDate(std::chrono::system_clock::time_point t);
// FormatHttpDate of now.
std::string CurrentHttpDate();

}  // namespace kestrine::http
