/*
 * Carries one request from its parsed header to its reply without touching a socket. Begin screens
 * and copies the header, the caller drains a body if there is one to read, and Route then asks the
 * admission and the matched handler and tells the caller what comes next. Request, response and
 * cancellation live in a shared Job, so a worker can go on with it after the exchange has moved to
 * another. Finish turns the current job's response into a reply, using what Begin recorded about
 * the connection.
 */
#include "http/exchange.hpp"

#include <boost/beast/http/error.hpp>
#include <fmt/core.h>

#include "http/request_target.hpp"
#include "logging/log.hpp"
#include "util/ascii.hpp"

namespace kestrine::http::exchange {

namespace {

bool isHttpError(const boost::system::error_code& ec) {
  // Any bhttp::error value would do here: all of them share the one category being compared.
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

}  // namespace

void LimitParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.body_limit(kMaxDiscardedBody);
}

std::string_view RefusalStatus(const RequestParser& parser) {
  const auto& msg = parser.get();
  if (msg.method() == bhttp::verb::connect) return "405 Method Not Allowed";
  if (msg.count(bhttp::field::transfer_encoding) > 0) {
    // Only a chunked body has a known end; anything else would be read as
    // no body and its bytes taken for the next request.
    if (!parser.chunked()) return "400 Bad Request";
  }
  // A chunked body announces no length and passes here; the parser's body_limit stops it while it
  // is read.
  if (auto length = parser.content_length(); length && *length > kMaxDiscardedBody) {
    return "413 Request Entity Too Large";
  }
  return {};
}

std::optional<HttpRequest> ToHttpRequest(const RequestParser::value_type& message) {
  auto target = ParseRequestTarget(message.target(), message.method() == bhttp::verb::connect);
  if (!target) return std::nullopt;
  HttpRequest req;
  req.method = std::string(message.method_string());
  req.target = std::string(message.target());
  req.path = std::move(target->path);
  req.query = std::move(target->query);
  // Repeated headers stay separate entries in the order received, which HttpRequest::HeaderList
  // relies on to join them.
  for (const auto& f : message) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return req;
}

bool WaitsToSendBody(unsigned version, const HttpRequest& request) {
  std::string_view expect = request.Header("Expect");
  return version >= 11 && util::EqualFold(expect, "100-continue");
}

std::string_view ReadFailureStatus(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return "431 Request Header Fields Too Large";
  if (ec == bhttp::error::body_limit) return "413 Request Entity Too Large";
  if (ec == bhttp::error::buffer_overflow) return "431 Request Header Fields Too Large";
  // These two belong to the HTTP category as well but mean that the input ended, so they fall
  // through to the empty result, as socket errors do.
  if (isHttpError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return "400 Bad Request";
  }
  return {};
}

std::string RawReply(std::string_view status) {
  // There is no Content-Length, so only closing the connection marks the end of the body.
  return fmt::format("HTTP/1.1 {0}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{0}",
                     status);
}

std::string ReplyHead(const Reply& reply, unsigned version) {
  std::string head;
  head.reserve(256);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  const auto status = static_cast<unsigned>(reply.status);
  // A code Beast has no name for still gets a reason: 299 gives "299 status code 299".
  if (bhttp::int_to_status(status) == bhttp::status::unknown) {
    head += fmt::format("status code {}", reply.status);
  } else {
    const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
    head.append(reason.data(), reason.size());
  }
  head += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

bool Job::Serve() {
  try {
    router->Serve(match, response, request);
    // A handler that returned normally after giving up its work still counts as failed, so its
    // partial response is not sent.
    return !cancel.GivenUp();
  } catch (const std::exception& e) {
    logging::Errorf("http: panic serving {}: {}", remote, e.what());
  } catch (...) {
    logging::Errorf("http: panic serving {}", remote);
  }
  return false;
}

Exchange::Exchange(std::shared_ptr<Admission> admission, std::shared_ptr<const Router> router, std::string remote)
    : job_(std::make_shared<Job>()) {
  job_->admission = std::move(admission);
  job_->router = std::move(router);
  job_->remote = std::move(remote);
}

std::string_view Exchange::Begin(const RequestParser& parser) {
  if (std::string_view refusal = RefusalStatus(parser); !refusal.empty()) return refusal;
  const auto& msg = parser.get();  // the parser admits HTTP/1.0 and 1.1 only
  auto parsed = ToHttpRequest(msg);
  if (!parsed) return "400 Bad Request";
  job_->request = std::move(*parsed);
  job_->request.received = std::chrono::steady_clock::now();
  version_ = msg.version();
  keepAlive_ = msg.keep_alive();
  head_ = msg.method() == bhttp::verb::head;
  optionsStar_ = job_->request.target == "*" && job_->request.method == "OPTIONS";
  // With a body still to come, exactly one of bodyUnread_ and readsBody_ becomes true; without
  // one, both stay false.
  if (!parser.is_done()) {
    // Answer and close, rather than invite a body nobody reads.
    bodyUnread_ = WaitsToSendBody(version_, job_->request);
    readsBody_ = !bodyUnread_;
    chunked_ = parser.chunked();
  }
  return {};
}

Exchange::Next Exchange::Route() {
  if (!job_->admission) return routed();
  switch (job_->admission->Admit(job_->response, job_->request)) {
    case Admission::Verdict::kAnswered:
      return Next::kReply;
    case Admission::Verdict::kCheck:
      return Next::kCheck;
    case Admission::Verdict::kPass:
      break;
  }
  return routed();
}

Exchange::Next Exchange::AfterCheck(Admission::Verdict verdict) {
  if (verdict != Admission::Verdict::kPass) return Next::kReply;
  // The verdict came from Check; this second step may still refuse, and its answer is then already
  // in the response.
  if (job_->admission->AfterCheck(job_->response, job_->request) != Admission::Verdict::kPass) return Next::kReply;
  return routed();
}

// One route lookup; the matched handler admits the request or answers it
// here, before any queue, so that no later path (a worker, the late reply)
// serves what it refused. Then it says whether it may block, and by when
// its reply is due.
Exchange::Next Exchange::routed() {
  // Reached only after the admission passed, so "OPTIONS *" is subject to it too, though no route
  // is looked up.
  if (optionsStar_) return Next::kReply;
  Job& j = *job_;
  j.match = j.router->Route(j.request);
  try {
    if (j.match.handler != nullptr && !j.match.handler->Admit(j.response, j.request)) return Next::kReply;
    if (j.match.handler != nullptr && j.match.handler->Blocking(j.request)) {
      // The token is a member of the same Job, so the pointer holds for as long as the worker
      // keeps that job.
      j.request.cancel = &j.cancel;
      j.request.due = j.match.handler->Deadline(j.request);
      return Next::kServe;
    }
  } catch (const std::exception& e) {
    logging::Errorf("http: panic serving {}: {}", j.remote, e.what());
    return Next::kClose;
  }
  return j.Serve() ? Next::kReply : Next::kClose;
}

void Exchange::AnswerLate() {
  // The worker still reads its own job: the late reply gets another.
  auto late = std::make_shared<Job>();
  late->admission = job_->admission;
  late->router = job_->router;
  late->match = job_->match;
  late->request = job_->request;
  // The copied pointer leads to the old job's token, which may be gone once the worker finishes.
  late->request.cancel = nullptr;
  late->remote = job_->remote;
  try {
    late->match.handler->ServeLate(late->response, late->request);
  } catch (const std::exception& e) {
    logging::Errorf("http: panic serving {}: {}", late->remote, e.what());
    // Drops whatever ServeLate had written before it threw; a status already set would otherwise
    // win over the 500.
    late->response = ResponseBuffer{};
    Error(late->response, "500 internal server error", 500);
  }
  // From here Finish reads the late response, and the old job lives on only through the references
  // others hold.
  job_ = std::move(late);
}

Reply Exchange::Finish(bool closing) {
  ReplyContext ctx;
  ctx.head = head_;
  ctx.version = version_;
  ctx.requestKeepAlive = keepAlive_;
  // Unread body bytes would be taken for the next request, so the connection cannot be kept.
  ctx.forceClose = closing || bodyUnread_;
  ctx.date = CurrentHttpDate();
  if (job_->admission && !job_->admission->Headers().empty()) ctx.extraHeaders = &job_->admission->Headers();
  return PrepareReply(job_->response, ctx);
}

}  // namespace kestrine::http::exchange
