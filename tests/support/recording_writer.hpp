#pragma once

// A ResponseWriter that records the reply so tests can read it back, for
// the handlers' tests; they link the HTTP library.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace kestrine::support {

class RecordingWriter : public http::ResponseWriter {
 public:
  void SetHeader(std::string_view name, std::string_view value) override {
    for (auto& [k, v] : headers) {
      if (k == name) {
        v = value;
        return;
      }
    }
    headers.emplace_back(name, value);
  }
  void WriteHeader(int s) override {
    if (status == 0) {
      status = s;
      headersAtStatus = headers;
    }
  }
  void Write(std::string_view bytes) override {
    WriteHeader(200);
    body += bytes;
  }
  void OnSent(std::function<void(const kestrine::Error&)> done) override { sent.push_back(std::move(done)); }

  // The value of a header as set before the status was written; "" if absent.
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headersAtStatus) {
      if (k == name) return v;
    }
    return {};
  }
  bool Touched() const { return status != 0 || !headers.empty() || !body.empty(); }

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> headersAtStatus;
  std::string body;
  std::vector<std::function<void(const kestrine::Error&)>> sent;
};

inline http::HttpRequest MakeRequest(std::string method, std::string path) {
  http::HttpRequest r;
  r.method = std::move(method);
  r.target = path;
  r.path = std::move(path);
  return r;
}

}  // namespace kestrine::support
