#include "http/serve_bytes.hpp"

// Drives the exchange the socket server uses (exchange.hpp) over a byte
// buffer in place of the socket, so the parser, the admission, the handlers
// and the reply path can be exercised without I/O. Only the reading is
// repeated here: the server's is asynchronous.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/exchange.hpp"
#include "http/reply.hpp"

namespace kestrine::http {

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// The client's side of the connection: reads come from the input in pieces
// of at most `chunk` bytes, writes land in `out`.
class ByteStream {
 public:
  ByteStream(std::string_view in, std::size_t chunk, std::string& out)
      : in_(in), chunk_(std::max<std::size_t>(chunk, 1)), out_(out) {}

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    if (pos_ == in_.size()) {
      ec = net::error::eof;
      return 0;
    }
    ec = {};
    std::size_t n = std::min(chunk_, in_.size() - pos_);
    n = net::buffer_copy(buffers, net::buffer(in_.data() + pos_, n));
    pos_ += n;
    return n;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    ec = {};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b = *it;
      out_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    return write_some(buffers, ec);
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::string& out_;
};

class Connection {
 public:
  Connection(const Router& router, std::string_view input, const ServeBytesOptions& options,
             ServeBytesResult& result)
      : router_(std::shared_ptr<void>(), &router),
        stream_(input, options.readChunk, result.output),
        options_(options),
        result_(result) {}

  void Run() {
    while (result_.requests < options_.maxRequests && serveOne()) {
    }
  }

 private:
  // One request and its reply; false when the connection ends. The steps
  // that may block on the server run in line here.
  bool serveOne() {
    exchange::RequestParser parser;
    exchange::LimitParser(parser);
    error_code ec;
    bhttp::read_header(stream_, buffer_, parser, ec);
    if (ec) return failRead(ec);

    exchange::Exchange ex(options_.admission, router_, "client");
    if (std::string_view refusal = ex.Begin(parser); !refusal.empty()) return replyRaw(refusal);
    if (ex.ReadsBody()) {
      buffer_.max_size(ex.BodyBuffer());
      std::vector<char> scratch(exchange::kBodyChunk);
      while (!parser.is_done()) {
        parser.get().body().data = scratch.data();
        parser.get().body().size = scratch.size();
        bhttp::read(stream_, buffer_, parser, ec);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) return failRead(ec);
      }
      buffer_.max_size(exchange::kMaxBuffered);
    }

    ++result_.requests;
    exchange::Job& job = *ex.Work();
    auto step = ex.Route();
    if (step == exchange::Exchange::Next::kCheck) step = ex.AfterCheck(job.Check());
    if (step == exchange::Exchange::Next::kServe) {
      step = job.Serve() ? exchange::Exchange::Next::kReply : exchange::Exchange::Next::kClose;
    }
    if (step == exchange::Exchange::Next::kClose) return close();  // the server drops the connection

    Reply reply = ex.Finish(false);
    result_.output += exchange::ReplyHead(reply, ex.Version());
    result_.output += reply.body;
    job.response.Sent({});
    if (!reply.keepAlive) return close();
    return true;
  }

  bool failRead(const error_code& ec) {
    std::string_view status = exchange::ReadFailureStatus(ec);
    if (status.empty()) return false;  // the client went away
    return replyRaw(status);
  }

  bool replyRaw(std::string_view status) {
    result_.output += exchange::RawReply(status);
    return close();
  }

  bool close() {
    result_.closed = true;
    return false;
  }

  const std::shared_ptr<const Router> router_;  // not owned
  ByteStream stream_;
  const ServeBytesOptions& options_;
  ServeBytesResult& result_;
  boost::beast::flat_buffer buffer_{exchange::kMaxBuffered};
};

}  // namespace

ServeBytesResult ServeBytes(const Router& router, std::string_view input, const ServeBytesOptions& options) {
  ServeBytesResult result;
  try {
    Connection(router, input, options, result).Run();
  } catch (const std::exception&) {
    result.closed = true;  // only allocation can throw past the steps above
  }
  return result;
}

}  // namespace kestrine::http
