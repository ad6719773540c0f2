#pragma once

// One connection's request loop, shared by the plain and the TLS session
// (session.cpp), which add only how their stream starts, waits for bytes
// and closes. The session owns its stream for its whole life and touches it
// on the loop only; a blocking handler runs on a worker, which posts the
// reply back. Included by session.cpp alone.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/core.h>

#include "http/connection.hpp"
#include "http/exchange.hpp"
#include "http/reply.hpp"
#include "http/response_buffer.hpp"
#include "logging/log.hpp"
#include "util/cancel_token.hpp"

namespace kestrine::http {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Our messages continue a system text after a colon, in lower case.
std::string ErrorText(const error_code& ec);
std::string EndpointText(const tcp::endpoint& ep);

// A request for a worker: all the handler needs, and nothing of the
// session, which may close meanwhile.
struct Work {
  Router::Match match;
  std::shared_ptr<HttpRequest> req;
  std::shared_ptr<ResponseBuffer> resp = std::make_shared<ResponseBuffer>();
  std::shared_ptr<util::CancelToken> cancel = std::make_shared<util::CancelToken>();
  std::shared_ptr<Router> router;
  std::shared_ptr<const ServerSecurity> security;
  std::string remote;
  bool verify = false;  // bcrypt checks the credential first
  bool optionsStar = false;
};

// Runs the matched handler; false when it threw, which ends the connection.
bool ServeMatch(const Router& router, const Router::Match& m, ResponseBuffer& w, const HttpRequest& r,
                const std::string& remote);
// On a worker: false when the handler threw or gave its work up.
bool RunWork(const Work& w);
// The answers due before any route: the rate limit, then the credential.
// Null when the request goes on; `verify` then asks for bcrypt, which takes
// tens of milliseconds, so only a worker runs it.
std::shared_ptr<ResponseBuffer> Admit(const ServerSecurity& security, const HttpRequest& req, bool& verify);

template <class Derived>
class Session : public Connection {
 public:
  Session(SessionHost& host, std::shared_ptr<const ServerSecurity> security)
      : host_(host), security_(std::move(security)), linger_(host.Io()) {}

  void Start() override {
    host_.IdleChanged(this, true);
    derived().Begin();
  }
  void Close() override { close(); }

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }
  std::shared_ptr<Derived> self() { return std::static_pointer_cast<Derived>(shared_from_this()); }

  // Names both ends once the socket is connected.
  void Identify(tcp::socket& s) {
    error_code ec;
    const std::string local = EndpointText(s.local_endpoint(ec));
    remote_ = EndpointText(s.remote_endpoint(ec));
    writeTo_ = fmt::format("write tcp {}->{}", local, remote_);
  }

  // Between requests: the next one starts with bytes already read, or once
  // the client sends some (the variant's AwaitBytes).
  void WaitForRequest() {
    if (buffer_.size() > 0) {  // a pipelined request is already here
      BeginRequest();
      return;
    }
    if (served_ > 0) {
      if (host_.ShuttingDown()) {
        close();
        return;
      }
      setState(ConnState::kIdle);
    }
    buffer_.shrink_to_fit();
    derived().AwaitBytes();
  }

  void BeginRequest() {
    if (closing()) return;
    setState(ConnState::kReading);
    since_ = Clock::now();
    host_.WatchBy(since_ + host_.Limits().headerDeadline);
    parser_.emplace();
    exchange::LimitParser(*parser_);
    bhttp::async_read_header(derived().Stream(), buffer_, *parser_,
                             [s = self()](error_code ec, std::size_t) { s->onHeader(ec); });
  }

  bool closing() const { return state_ == ConnState::kClosed; }

  SessionHost& host_;
  const std::shared_ptr<const ServerSecurity> security_;
  boost::beast::flat_buffer buffer_{exchange::kMaxBuffered};

 private:
  // After a reply that closes the connection, unread input is drained this
  // long so that closing does not reset the connection before the client
  // reads the reply.
  static constexpr auto kLingerTime = std::chrono::milliseconds(500);

  void setState(ConnState next) {
    const bool wasIdle = state_ == ConnState::kNew || state_ == ConnState::kIdle;
    const bool isIdle = next == ConnState::kNew || next == ConnState::kIdle;
    state_ = next;
    if (wasIdle != isIdle) host_.IdleChanged(this, isIdle);
  }

  void onHeader(error_code ec) {
    if (closing()) return;
    if (ec) {
      failRead(ec);
      return;
    }
    setState(ConnState::kActive);
    if (std::string_view refusal = exchange::RefusalStatus(*parser_); !refusal.empty()) {
      replyRaw(refusal);
      return;
    }
    auto& msg = parser_->get();  // the parser admits HTTP/1.0 and 1.1 only
    auto parsed = exchange::ToHttpRequest(msg);
    if (!parsed) {
      replyRaw("400 Bad Request");
      return;
    }
    req_ = std::make_shared<HttpRequest>(std::move(*parsed));
    version_ = msg.version();
    requestKeepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    bodyUnread_ = false;
    if (!parser_->is_done()) {
      if (exchange::WaitsToSendBody(version_, *req_)) {
        // Answer and close, rather than invite a body nobody reads.
        bodyUnread_ = true;
      } else {
        discardBody();
        return;
      }
    }
    dispatch();
  }

  // Handlers never see a body, so it is read in small pieces and dropped.
  void discardBody() {
    if (scratch_.empty()) scratch_.resize(exchange::kBodyChunk);
    parser_->get().body().data = scratch_.data();
    parser_->get().body().size = scratch_.size();
    bhttp::async_read(derived().Stream(), buffer_, *parser_, [s = self()](error_code ec, std::size_t) {
      if (s->closing()) return;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        s->failRead(ec);
        return;
      }
      if (!s->parser_->is_done()) {
        s->discardBody();
        return;
      }
      std::vector<char>().swap(s->scratch_);
      s->dispatch();
    });
  }

  void failRead(const error_code& ec) {
    std::string_view status = exchange::ReadFailureStatus(ec);
    if (!status.empty()) {
      setState(ConnState::kActive);
      replyRaw(status);
    } else {
      close();  // the client went away, or the connection was closed here
    }
  }

  // One route lookup; the matched handler says whether it may block.
  void dispatch() {
    bool verify = false;
    if (auto refusal = Admit(*security_, *req_, verify)) {
      writeReply(std::move(refusal));
      return;
    }
    const bool optionsStar = req_->target == "*" && req_->method == "OPTIONS";
    if (optionsStar && !verify) {
      writeReply(std::make_shared<ResponseBuffer>());
      return;
    }
    const std::shared_ptr<Router>& router = host_.Routes();
    Router::Match m = optionsStar ? Router::Match{} : router->Route(*req_);
    bool blocking = verify;
    try {
      blocking = blocking || (m.handler != nullptr && m.handler->Blocking(*req_));
    } catch (const std::exception& e) {
      logging::Errorf("http: panic serving {}: {}", remote_, e.what());
      close();
      return;
    }
    if (blocking) {
      Work work;
      work.match = std::move(m);
      work.req = req_;
      work.router = router;
      work.security = security_;
      work.remote = remote_;
      work.verify = verify;
      work.optionsStar = optionsStar;
      serveOnWorker(std::move(work));
      return;
    }
    auto resp = std::make_shared<ResponseBuffer>();
    if (!ServeMatch(*router, m, *resp, *req_, remote_)) {
      close();
      return;
    }
    writeReply(std::move(resp));
  }

  // The worker holds the connection only weakly: a client that goes away
  // closes it at once, and the work it waited for is withdrawn or cancelled.
  void serveOnWorker(Work work) {
    work.req->cancel = work.cancel.get();
    cancel_ = work.cancel;
    auto closedText = std::make_shared<const std::string>(writeTo_ + ": use of closed network connection");
    jobTicket_ = host_.Workers().Submit([weak = weak_from_this(), mail = host_.Mail(), closedText,
                                         work = std::move(work)] {
      const bool ok = RunWork(work);
      mail->Post([weak, closedText, resp = work.resp, ok] {
        if (auto c = weak.lock()) {
          static_cast<Session&>(*c).onServed(resp, ok, *closedText);
        } else {
          resp->Sent(kestrine::Error::New(*closedText));
        }
      });
    });
    if (jobTicket_ == 0) {
      cancel_.reset();
      replyRaw("503 Service Unavailable");
      return;
    }
    watchClient();
  }

  // While a worker serves the request, a client that goes away is noticed
  // at once. A reset closes the connection. An end of stream (a close, or
  // only a half-close after the request) drops a request still queued and
  // closes; a running one is cancelled, which matters only if it waits for
  // a hung volume, else its reply still goes out. A pipelined request is
  // left to wait.
  void watchClient() {
    derived().Socket().async_wait(tcp::socket::wait_read, [s = self()](error_code ec) {
      if (ec || s->state_ != ConnState::kActive || !s->cancel_) return;
      char b = 0;
      const ssize_t n = ::recv(s->derived().Socket().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        s->watchClient();
        return;
      }
      if (n == 0 && !s->host_.Workers().Withdraw(s->jobTicket_)) {
        s->cancel_->Cancel();
        return;
      }
      s->close();
    });
  }

  // Back on the loop with what a worker computed; `ok` is false when the
  // handler threw or gave its work up: nothing is sent and the connection ends.
  void onServed(const std::shared_ptr<ResponseBuffer>& resp, bool ok, const std::string& closedText) {
    jobTicket_ = 0;
    cancel_.reset();
    if (closing()) {
      resp->Sent(kestrine::Error::New(closedText));
      return;
    }
    error_code ignored;
    derived().Socket().cancel(ignored);  // ends watchClient
    if (!ok) {
      close();
      return;
    }
    writeReply(resp);
  }

  void writeReply(std::shared_ptr<ResponseBuffer> resp) {
    ReplyContext ctx;
    ctx.head = head_;
    ctx.version = version_;
    ctx.requestKeepAlive = requestKeepAlive_;
    ctx.forceClose = host_.ShuttingDown() || bodyUnread_;
    ctx.date = CurrentHttpDate();
    ctx.extraHeaders = security_->headers.empty() ? nullptr : &security_->headers;
    Reply reply = PrepareReply(*resp, ctx);
    send(exchange::ReplyHead(reply, version_), std::move(reply.body), std::move(resp), reply.keepAlive);
  }

  // The fixed replies to requests that are refused unread; the connection ends.
  void replyRaw(std::string_view status) { send(exchange::RawReply(status), {}, nullptr, false); }

  // The one place that writes to the socket. A client that takes nothing of
  // the reply for the write deadline loses the connection (the listener's
  // sweep), as does one evicted at the cap meanwhile.
  void send(std::string head, std::string body, std::shared_ptr<ResponseBuffer> resp, bool keepAlive) {
    out_ = {std::move(head), std::move(body)};
    written_ = 0;
    pending_ = std::move(resp);
    keepAlive_ = keepAlive;
    setState(ConnState::kWriting);
    since_ = Clock::now();
    host_.WatchBy(since_ + host_.Limits().writeDeadline);
    writeSome();
  }

  void writeSome() {
    const std::size_t inHead = std::min(written_, out_[0].size());
    const std::array<net::const_buffer, 2> bufs{net::buffer(out_[0]) + inHead,
                                                net::buffer(out_[1]) + (written_ - inHead)};
    derived().Stream().async_write_some(bufs, [s = self()](error_code ec, std::size_t n) { s->onWrote(ec, n); });
  }

  void onWrote(error_code ec, std::size_t n) {
    if (ec) {
      if (pending_) pending_->Sent(kestrine::Error::New(fmt::format("{}: {}", writeTo_, ErrorText(ec))));
      pending_.reset();
      close();
      return;
    }
    written_ += n;
    if (written_ < out_[0].size() + out_[1].size()) {
      since_ = Clock::now();
      writeSome();
      return;
    }
    out_ = {};
    if (auto resp = std::move(pending_)) resp->Sent({});
    if (closing()) return;
    if (!keepAlive_) {
      lingerClose();
      return;
    }
    ++served_;
    parser_.reset();
    WaitForRequest();
  }

  void lingerClose() {
    if (closed_) return;
    setState(ConnState::kClosed);
    error_code ignored;
    derived().Socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    linger_.expires_after(kLingerTime);
    linger_.async_wait([s = self()](error_code ec) {
      if (!ec) s->close();
    });
    drain();
  }

  void drain() {
    derived().Socket().async_read_some(buffer_.prepare(4096), [s = self()](error_code ec, std::size_t) {
      if (ec) {
        s->close();
        return;
      }
      s->drain();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    auto keep = self();  // the listener's reference goes below
    setState(ConnState::kClosed);
    if (jobTicket_ != 0) {
      host_.Workers().Withdraw(jobTicket_);
      jobTicket_ = 0;
    }
    if (cancel_) {
      cancel_->Cancel();
      cancel_.reset();
    }
    derived().CloseStream();
    linger_.cancel();
    host_.Remove(this);
  }

  net::steady_timer linger_;
  std::string remote_;
  std::string writeTo_;  // "write tcp local->remote", the start of a write error
  bool closed_ = false;

  std::optional<exchange::RequestParser> parser_;
  std::vector<char> scratch_;
  std::shared_ptr<HttpRequest> req_;
  unsigned version_ = 11;
  bool requestKeepAlive_ = true;
  bool head_ = false;
  bool bodyUnread_ = false;
  std::size_t served_ = 0;

  std::shared_ptr<util::CancelToken> cancel_;  // set while a worker serves the request
  std::uint64_t jobTicket_ = 0;

  std::array<std::string, 2> out_;  // the reply being written: head and body
  std::size_t written_ = 0;
  std::shared_ptr<ResponseBuffer> pending_;
  bool keepAlive_ = true;
};

}  // namespace kestrine::http
