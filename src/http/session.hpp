#pragma once

// One connection's request loop, shared by the plain and the TLS session
// (session.cpp), which add only how their stream starts, waits for bytes
// and closes. The session owns its stream for its whole life and touches it
// on the loop only; a blocking handler runs on a worker, which posts the
// reply back. One timer per session holds the deadline of the phase it is
// in; an idle kept-alive connection has none, so an idle server sleeps.
// Included by session.cpp alone.

#include <algorithm>
#include <array>
#include <cstdint>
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
#include "http/send_buffer.hpp"
#include "logging/log.hpp"
#include "util/cancel_token.hpp"

namespace kestrine::http {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

template <class Derived>
class Session : public Connection {
 public:
  explicit Session(SessionHost& host) : host_(host), timer_(host.Io()) {}

  void Start() override { derived().Begin(); }
  void Close() override { close(); }

 protected:
  Derived& derived() { return static_cast<Derived&>(*this); }
  std::shared_ptr<Derived> self() { return std::static_pointer_cast<Derived>(shared_from_this()); }

  // Names both ends once the socket is connected.
  void Identify(tcp::socket& s) {
    error_code ec;
    const std::string local = EndpointText(s.local_endpoint(ec));
    const tcp::endpoint peer = s.remote_endpoint(ec);
    remote_ = EndpointText(peer);
    client_ = ClientOf(peer.address().to_string());
    writeTo_ = fmt::format("write tcp {}->{}", local, remote_);
    closedText_ = std::make_shared<const std::string>(writeTo_ + ": use of closed network connection");
  }

  // Between requests: the next one starts with bytes already read, or once
  // the client sends some (the variant's AwaitBytes). A new connection must
  // begin its request within the header deadline; a kept-alive one waits
  // without one.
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
      enter(Phase::kNone);
    } else {
      since_ = Clock::now();
      enter(Phase::kHeader);
    }
    buffer_.shrink_to_fit();
    derived().AwaitBytes();
  }

  void BeginRequest() {
    if (closing()) return;
    setState(ConnState::kReading);
    since_ = Clock::now();
    parser_.emplace();
    exchange::LimitParser(*parser_);
    // A request nearly always comes whole: read and parsed here, it needs
    // no deadline and no further turn of the loop.
    derived().ReadReady();
    if (buffer_.size() > 0) {
      error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (ec != bhttp::error::need_more) {
        onHeader(ec);
        return;
      }
    }
    enter(Phase::kHeader);
    bhttp::async_read_header(derived().Stream(), buffer_, *parser_,
                             [s = self()](error_code ec, std::size_t) { s->onHeader(ec); });
  }

  // A TLS client has this long from its connect to the end of its handshake.
  void BeginHandshake() { enter(Phase::kHandshake); }

  bool closing() const { return state_ == ConnState::kClosed || state_ == ConnState::kLinger; }

  // Whether a worker still has the request, so that its client is watched.
  bool Watching() const { return state_ == ConnState::kActive && job_ != nullptr; }

  void ClientLeft(bool ended) {
    if (ended && !withdraw()) {
      job_->cancel.Cancel();
      return;
    }
    close();
  }

  const std::string& Remote() const { return remote_; }

  // Sends `reply`, whole and fixed, and closes.
  void SendAndClose(std::string reply) { send(std::move(reply), {}, nullptr, false); }

  SessionHost& host_;
  boost::beast::flat_buffer buffer_{exchange::kMaxBuffered};

 private:
  // What the timer holds the session to, by phase: a TLS handshake from the
  // connect, a header from its first byte (a new connection's first byte
  // from its connect or handshake), a body, held like a header, and a reply
  // by their progress, a worker's reply by its due time, the drain before a
  // close. An idle connection and a request a worker has without a due time
  // have none; the cap makes room from them.
  enum class Phase { kNone, kHandshake, kHeader, kReply, kWrite, kLinger };

  // After a reply that closes the connection, unread input is drained this
  // long so that closing does not reset the connection before the client
  // reads the reply.
  static constexpr auto kLingerTime = std::chrono::milliseconds(500);

  void setState(ConnState next) {
    if (next == ConnState::kIdle) since_ = Clock::now();
    state_ = next;
  }

  Clock::time_point deadline() const {
    const ServerLimits& limits = host_.Limits();
    switch (phase_) {
      case Phase::kHandshake:
        return born_ + limits.handshakeDeadline;
      case Phase::kHeader:
        return since_ + limits.headerDeadline;
      case Phase::kReply:
        return due_;
      case Phase::kWrite:
        return since_ + limits.writeDeadline;
      case Phase::kLinger:
        return since_ + kLingerTime;
      case Phase::kNone:
        break;
    }
    return Clock::time_point::max();
  }

  void enter(Phase phase) {
    phase_ = phase;
    arm();
  }

  // Sets the timer for the phase's deadline. Progress only moves a deadline
  // later, so a timer that fires first just waits on (onTimer); the timer is
  // set again only when the deadline comes earlier, or goes. It is set no
  // later than a write deadline from now, so that the reply that follows a
  // request finds it early enough and a scrape sets it once.
  void arm() {
    const auto when = deadline();
    if (when == Clock::time_point::max()) {
      if (timerSet_) {
        timerSet_ = false;
        ++timerTurn_;
        timer_.cancel();
      }
      return;
    }
    if (timerSet_ && timer_.expiry() <= when) return;
    timerSet_ = true;
    timer_.expires_at(std::min(when, Clock::now() + host_.Limits().writeDeadline));
    timer_.async_wait([s = self(), turn = ++timerTurn_](error_code ec) { s->onTimer(ec, turn); });
  }

  void onTimer(error_code ec, std::uint64_t turn) {
    // A wait that was cancelled, or that had fired before the timer was set again.
    if (turn != timerTurn_) return;
    timerSet_ = false;
    if (ec || closed_) return;
    const auto when = deadline();
    if (when == Clock::time_point::max()) return;
    if (Clock::now() < when) {
      arm();
      return;
    }
    if (phase_ == Phase::kReply) {
      overdue();
      return;
    }
    if (phase_ == Phase::kWrite) {
      // The client takes nothing: reset, so that what the kernel still
      // queues for it is dropped now rather than held behind the close.
      error_code ignored;
      derived().Socket().set_option(tcp::socket::linger(true, 0), ignored);
    }
    close();
  }

  void onHeader(error_code ec) {
    if (closing()) return;
    if (ec) {
      failRead(ec);
      return;
    }
    // The security of this moment: a reload reaches kept-alive connections too.
    ex_.emplace(host_.Security()->admission, host_.Routes(), remote_);
    if (std::string_view refusal = ex_->Begin(*parser_); !refusal.empty()) {
      setState(ConnState::kActive);
      replyRaw(refusal);
      return;
    }
    if (ex_->ReadsBody()) {
      // Still reading: a body that stops coming is cut like a header, and
      // makes room at the cap like one.
      buffer_.max_size(ex_->BodyBuffer());
      since_ = Clock::now();
      enter(Phase::kHeader);
      discardBody();
      return;
    }
    route();
  }

  void route() {
    setState(ConnState::kActive);
    phase_ = Phase::kReply;
    next(ex_->Route());
  }

  // Handlers never see a body, so it is read in small pieces and dropped;
  // each piece that comes is progress.
  void discardBody() {
    if (scratch_.empty()) scratch_.resize(exchange::kBodyChunk);
    parser_->get().body().data = scratch_.data();
    parser_->get().body().size = scratch_.size();
    bhttp::async_read_some(derived().Stream(), buffer_, *parser_, [s = self()](error_code ec, std::size_t) {
      if (s->closing()) return;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        s->failRead(ec);
        return;
      }
      s->since_ = Clock::now();
      if (!s->parser_->is_done()) {
        s->discardBody();
        return;
      }
      std::vector<char>().swap(s->scratch_);
      s->buffer_.max_size(exchange::kMaxBuffered);
      s->route();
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

  void next(exchange::Exchange::Next step) {
    using Next = exchange::Exchange::Next;
    switch (step) {
      case Next::kReply:
        writeReply();
        return;
      case Next::kClose:
        close();
        return;
      case Next::kCheck:
        onWorker(true);
        return;
      case Next::kServe:
        onWorker(false);
        return;
    }
  }

  // The worker holds the connection only weakly and posts what it computed
  // back to the loop: a client that goes away closes the connection at
  // once, and the work it waited for is withdrawn or cancelled. The client
  // is watched before the worker is woken, so that the loop has nothing
  // left to do when the worker takes its CPU.
  void onWorker(bool check) {
    job_ = ex_->Work();
    checking_ = check;
    if (!check && job_->request.due) {
      due_ = *job_->request.due;
      arm();
    }
    watchClient();
    // Returns whether a credential was refused, which the check queue weighs.
    auto task = [weak = weak_from_this(), mail = host_.Mail(), closedText = closedText_, job = job_, check] {
      Admission::Verdict verdict = Admission::Verdict::kPass;
      bool ok = true;
      if (check) {
        verdict = job->Check();
      } else {
        ok = job->Serve();
      }
      mail->Post([weak, closedText, job, check, verdict, ok] {
        if (auto c = weak.lock(); c && static_cast<Session&>(*c).job_ == job) {
          static_cast<Session&>(*c).onWorked(check, verdict, ok);
        } else {
          // The connection has gone, or its reply went out without this.
          job->response.Sent(kestrine::Error::New(*closedText));
        }
      });
      return verdict != Admission::Verdict::kPass;
    };
    jobTicket_ = check ? host_.Checkers().Submit(client_, std::move(task)) : host_.Workers().Submit(std::move(task));
    if (jobTicket_ == 0) {
      job_.reset();
      due_ = Clock::time_point::max();
      error_code ignored;
      derived().Socket().cancel(ignored);  // ends watchClient
      // A client with its share of checks queued is told to slow down.
      replyRaw(check ? "429 Too Many Requests" : "503 Service Unavailable");
      return;
    }
  }

  // Takes back the request from the queue it went to; false once a thread has it.
  bool withdraw() {
    return checking_ ? host_.Checkers().Withdraw(jobTicket_) : host_.Workers().Withdraw(jobTicket_);
  }
  // A check ends on its own; a scrape may hang, and its worker is not waited for.
  void giveUp() {
    if (!checking_) host_.Workers().GiveUp(jobTicket_);
  }

  // While a worker serves the request, a client that goes away is noticed
  // at once (the variant's WatchClient). A reset closes the connection. An
  // end of stream (a close, or only a half-close after the request) drops a
  // request still queued and closes; a running one is cancelled, which
  // matters only if it waits for a hung volume, else its reply still goes
  // out. A pipelined request is left to wait.
  void watchClient() { derived().WatchClient(); }

  // Back on the loop with what a worker computed; `ok` is false when the
  // handler threw or gave its work up: nothing is sent and the connection ends.
  void onWorked(bool check, Admission::Verdict verdict, bool ok) {
    auto job = std::move(job_);
    jobTicket_ = 0;
    due_ = Clock::time_point::max();
    if (closing()) {
      job->response.Sent(kestrine::Error::New(*closedText_));
      return;
    }
    error_code ignored;
    derived().Socket().cancel(ignored);  // ends watchClient
    if (check) {
      next(ex_->AfterCheck(verdict));
    } else if (!ok) {
      close();
    } else {
      writeReply();
    }
  }

  // The worker has not answered by the handler's deadline: it may be stuck
  // in a hung file system. The handler's late reply goes out instead, and
  // the pool no longer counts on that worker.
  void overdue() {
    if (state_ != ConnState::kActive || !job_ || due_ == Clock::time_point::max()) return;
    due_ = Clock::time_point::max();
    if (!withdraw()) giveUp();
    jobTicket_ = 0;
    job_->cancel.Cancel();  // a worker waiting on another's call stops
    job_.reset();
    error_code ignored;
    derived().Socket().cancel(ignored);  // ends watchClient
    ex_->AnswerLate();
    writeReply();
  }

  void writeReply() {
    Reply reply = ex_->Finish(host_.ShuttingDown());
    send(exchange::ReplyHead(reply, ex_->Version()), std::move(reply.body), ex_->Work(), reply.keepAlive);
  }

  // The fixed replies to requests that are refused unread; the connection ends.
  void replyRaw(std::string_view status) { send(exchange::RawReply(status), {}, nullptr, false); }

  // The one place that writes to the socket. A client that takes nothing of
  // the reply for the write deadline loses the connection, as does one
  // evicted at the cap meanwhile.
  void send(std::string head, std::string body, std::shared_ptr<exchange::Job> resp, bool keepAlive) {
    out_ = {std::move(head), std::move(body)};
    written_ = 0;
    pending_ = std::move(resp);
    keepAlive_ = keepAlive;
    setState(ConnState::kWriting);
    since_ = Clock::now();
    enter(Phase::kWrite);
    FitSendBuffer(derived().Socket().native_handle(), out_[0].size() + out_[1].size());
    writeSome();
  }

  void writeSome() {
    const std::size_t inHead = std::min(written_, out_[0].size());
    const std::array<net::const_buffer, 2> bufs{net::buffer(out_[0]) + inHead,
                                                net::buffer(out_[1]) + (written_ - inHead)};
    derived().WriteSome(bufs, [s = self()](error_code ec, std::size_t n) { s->onWrote(ec, n); });
  }

  void onWrote(error_code ec, std::size_t n) {
    if (ec) {
      if (pending_) pending_->response.Sent(kestrine::Error::New(fmt::format("{}: {}", writeTo_, ErrorText(ec))));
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
    if (auto resp = std::move(pending_)) resp->response.Sent({});
    ex_.reset();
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
    setState(ConnState::kLinger);
    since_ = Clock::now();
    enter(Phase::kLinger);
    error_code ignored;
    derived().Socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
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
      if (!withdraw()) giveUp();
      jobTicket_ = 0;
    }
    due_ = Clock::time_point::max();
    if (job_) {
      job_->cancel.Cancel();
      job_.reset();
    }
    derived().CloseStream();
    ++timerTurn_;
    timer_.cancel();
    host_.Remove(this);
  }

  net::steady_timer timer_;
  Phase phase_ = Phase::kNone;
  bool timerSet_ = false;      // a wait is pending on timer_
  std::uint64_t timerTurn_ = 0;  // which wait on timer_ is the current one
  // While a worker has the request: when its reply is due, else max().
  Clock::time_point due_ = Clock::time_point::max();
  std::string remote_;
  std::string client_;   // whom its credential checks count against (ClientOf)
  std::string writeTo_;  // "write tcp local->remote", the start of a write error
  std::shared_ptr<const std::string> closedText_;  // the error of a reply that found the connection gone
  bool closed_ = false;

  std::optional<exchange::RequestParser> parser_;
  std::vector<char> scratch_;
  std::optional<exchange::Exchange> ex_;  // the request being served
  std::size_t served_ = 0;

  std::shared_ptr<exchange::Job> job_;  // set while a worker has the request
  bool checking_ = false;               // it went to the checkers, not the workers
  std::uint64_t jobTicket_ = 0;

  std::array<std::string, 2> out_;  // the reply being written: head and body
  std::size_t written_ = 0;
  std::shared_ptr<exchange::Job> pending_;  // whose reply is being written
  bool keepAlive_ = true;
};

}  // namespace kestrine::http
