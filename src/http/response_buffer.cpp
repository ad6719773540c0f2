/*
 * Collects a handler's reply in memory until the server takes it. A status of 0 means the header
 * is still open; the first WriteHeader or Write settles it, and from then on SetHeader and further
 * statuses have no effect. Sent later reports the outcome to the callbacks OnSent gathered.
 */
#include "http/response_buffer.hpp"

#include "util/ascii.hpp"

#include "logging/log.hpp"

namespace kestrine::http {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// "content-TYPE" becomes "Content-Type": a letter is raised at the start and after each dash, the
// others lowered. A name with a non-token character, such as a blank, comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (!isTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper) c = util::LowerAscii(c);
    upper = c == '-';
  }
  return out;
}

void ResponseBuffer::SetHeader(std::string_view name, std::string_view value) {
  if (status_ != 0) return;  // the header has gone out as far as the handler is concerned
  std::string key = CanonicalHeaderKey(name);
  for (auto& [k, v] : headers_) {
    // A repeated name replaces the value in place, so each name appears once and keeps its first
    // position.
    if (util::EqualFold(k, key)) {
      v = std::string(value);
      return;
    }
  }
  headers_.emplace_back(std::move(key), std::string(value));
}

void ResponseBuffer::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseBuffer::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
}

void ResponseBuffer::OnSent(std::function<void(const kestrine::Error&)> done) {
  if (done) onSent_.push_back(std::move(done));
}

const std::string* ResponseBuffer::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (util::EqualFold(k, name)) return &v;
  }
  return nullptr;
}

void ResponseBuffer::Sent(const kestrine::Error& error) {
  // The list is emptied before the calls, so a callback runs once and may register another without
  // disturbing this loop.
  auto callbacks = std::move(onSent_);
  onSent_.clear();
  for (auto& fn : callbacks) {
    try {
      fn(error);
    } catch (const std::exception& e) {
      logging::Errorf("http: reply callback failed: {}", e.what());
    } catch (...) {
      logging::Errorf("http: reply callback failed");
    }
  }
}

}  // namespace kestrine::http
