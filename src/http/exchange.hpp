#pragma once

// The steps of one request/reply exchange that do not depend on where the
// bytes come from: the socket server and the in-memory driver share them so
// they cannot drift apart. Beast types appear here, so only the HTTP
// translation units include this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "http/admission.hpp"
#include "http/handler.hpp"
#include "http/reply.hpp"
#include "http/response_buffer.hpp"
#include "http/router.hpp"
#include "util/cancel_token.hpp"

namespace kestrine::http::exchange {

namespace bhttp = boost::beast::http;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

// Handlers never see a body; it is read in pieces of this size and dropped.
inline constexpr std::size_t kBodyChunk = 16 * 1024;
// Request line and headers together: a larger block is answered 431.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A body up to this, announced with a length or chunked, is read and
// dropped; a larger one is refused with 413 and the connection closed.
inline constexpr std::size_t kMaxDiscardedBody = 1 << 20;
// While a chunked body is read the buffer holds at most this: a chunk-size
// line or a trailer block that does not fit is answered 431.
inline constexpr std::size_t kMaxChunkedBuffered = 8 * 1024;
// The most a connection buffers of what the client sent: a header block at
// its limit plus one read.
inline constexpr std::size_t kMaxBuffered = kMaxHeaderBytes + 16 * 1024;

void LimitParser(RequestParser& parser);

// The fixed status that refuses a request whose header was read, or empty
// when it may be served: CONNECT (405), a Transfer-Encoding not ending in
// chunked (400), a body announced too long (413).
std::string_view RefusalStatus(const RequestParser& parser);

// What the handlers see of a parsed header; nothing when the target is
// unusable (the reply is then "400 Bad Request").
std::optional<HttpRequest> ToHttpRequest(const RequestParser::value_type& message);

// The client sent "Expect: 100-continue" and waits before sending its body:
// the reply goes out without reading it, and the connection closes.
bool WaitsToSendBody(unsigned version, const HttpRequest& request);

// The fixed status for a read that failed, or empty when the client went
// away (nothing is sent then).
std::string_view ReadFailureStatus(const boost::system::error_code& ec);

// The whole reply to a request that could not be parsed.
std::string RawReply(std::string_view status);

// The status line and header block of `reply`, ready to go before its body.
std::string ReplyHead(const Reply& reply, unsigned version);

// What a worker needs of a request, shared with it: the connection may
// close while it runs.
struct Job {
  std::shared_ptr<Admission> admission;
  std::shared_ptr<const Router> router;
  Router::Match match;
  HttpRequest request;
  ResponseBuffer response;
  util::CancelToken cancel;
  std::string remote;

  // The admission's check (bcrypt): kPass or kAnswered.
  Admission::Verdict Check() { return admission->Check(response, request); }
  // Runs the matched handler; false when it threw or gave its work up,
  // which ends the connection.
  bool Serve();
};

// One request from its parsed header to its reply, wherever the bytes come
// from: the session drives it asynchronously, ServeBytes in line.
class Exchange {
 public:
  enum class Next {
    kReply,  // the reply is ready: Finish
    kCheck,  // Job().Check() on a thread that may block, then AfterCheck
    kServe,  // Job().Serve() on a worker, then Finish unless it failed
    kClose,  // a handler threw: the connection ends without a reply
  };

  // `admission` is the one current as the request begins; null: none.
  Exchange(std::shared_ptr<Admission> admission, std::shared_ptr<const Router> router, std::string remote);

  // From the header just parsed: the fixed status that refuses the request
  // (the connection then closes), or empty when it goes on.
  std::string_view Begin(const RequestParser& parser);
  // The body is to be read and dropped before Route: there is one, and the
  // client does not wait for "100 Continue" to send it.
  bool ReadsBody() const { return readsBody_; }
  // The most the reader buffers meanwhile.
  std::size_t BodyBuffer() const { return chunked_ ? kMaxChunkedBuffered : kMaxBuffered; }
  // The admission, "OPTIONS *", the route, the handler's Admit, and a
  // handler that does not block, run here.
  Next Route();
  // On the loop again with the verdict of Job().Check(): the rest of Route.
  Next AfterCheck(Admission::Verdict verdict);

  // The worker has not answered by the request's `due`: the handler's late
  // reply takes the place of its job's, which is left to the worker and
  // dropped.
  void AnswerLate();

  // What the reply goes out as; `closing` when the server shuts down.
  Reply Finish(bool closing);
  unsigned Version() const { return version_; }

  const std::shared_ptr<exchange::Job>& Work() const { return job_; }

 private:
  Next routed();

  std::shared_ptr<Job> job_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool head_ = false;
  bool bodyUnread_ = false;
  bool readsBody_ = false;
  bool chunked_ = false;
  bool optionsStar_ = false;
};

}  // namespace kestrine::http::exchange
