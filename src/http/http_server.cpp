#include "http/http_server.hpp"

// The only translation unit that includes Asio and Beast: they cost the
// compiler far more than the rest of the folder together.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/core.h>

#include "http/exchange.hpp"
#include "http/io_threads.hpp"
#include "http/listen_address.hpp"
#include "http/reply.hpp"
#include "http/response_buffer.hpp"
#include "http/worker_pool.hpp"
#include "logging/log.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kestrine::http {

const kestrine::Error ErrServerClosed = kestrine::Error::New("http: Server closed");
const kestrine::Error ErrDeadlineExceeded = kestrine::Error::New("context deadline exceeded");

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Event loops of one thread each, at most this many: connections are spread
// over them and stay on theirs, as threads sharing one loop would hand each
// connection between them at every step. A loop's thread also runs the
// blocking handlers, and is replaced when one of them takes kStallAfter (a
// hung statfs).
constexpr unsigned kMaxLoops = 2;
constexpr auto kStallAfter = 100ms;
// Blocking handlers go to these only while an I/O thread is stuck.
constexpr std::size_t kWorkers = 4;
// A connection that has not sent its first request yet is left alone by a
// shutdown for this long, as it is probably about to.
constexpr auto kNewConnGrace = 5s;
// After a reply that closes the connection, unread input is drained this long
// so that closing does not reset the connection before the client reads it.
constexpr auto kLingerTime = 500ms;
constexpr auto kAcceptBackoffMin = 5ms;
constexpr auto kAcceptBackoffMax = 1000ms;
// How long a shutdown at its deadline waits for the I/O threads to cut the
// connections that remain.
constexpr auto kCutWait = 100ms;

// System texts start with a capital; Go's start in lower case.
std::string errorText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string endpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

// Accept failures worth retrying after a pause (descriptor or memory limits,
// network trouble); anything else means the listener itself is broken.
bool temporaryAcceptError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return false;
    default:
      return true;
  }
}

void setKeepAlive(tcp::socket& s) {
  error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  s.set_option(net::socket_base::keep_alive(true), ignored);
  int secs = 15;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

enum class ConnState { kNew, kActive, kIdle, kClosed };

struct Loop {
  net::io_context io{1};
  // Makes the loop's reactor (its epoll and event descriptors) now rather
  // than at the loop's first connection, when descriptors may have run out.
  net::steady_timer reactorMade{io};
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  IoThreads threads{[this] {
                      io.run_one();
                      return !io.stopped();
                    },
                    // Posted from outside the loop, this wakes a thread that
                    // waits in the reactor.
                    [this] { net::post(io, [] {}); }, kStallAfter};
};

std::vector<std::unique_ptr<Loop>> makeLoops() {
  std::vector<std::unique_ptr<Loop>> loops(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLoops));
  for (auto& l : loops) l = std::make_unique<Loop>();
  return loops;
}

class Session;

class ServerCore {
 public:
  ServerCore(std::string address, std::shared_ptr<Handler> handler)
      : address_(std::move(address)), handler_(std::move(handler)) {}

  kestrine::Error ListenAndServe();
  kestrine::Error Shutdown(util::Duration timeout);
  int Port() const { return port_.load(); }
  // Ends the I/O threads and the workers. False when a worker or an I/O
  // thread is still inside a handler: this object must then be leaked, as
  // that thread will use it when done.
  bool Stop();

  Handler& handler() { return *handler_; }
  bool shuttingDown() const { return shuttingDown_.load(); }
  WorkerPool& workers() { return workers_; }
  // Admits a blocking call on the calling thread, if it is a loop's thread
  // and its loop has none stuck; the caller ends the call on what it returns.
  IoThreads* beginBlocking() {
    for (auto& l : loops_) {
      if (l->threads.BeginBlocking()) return &l->threads;
    }
    return nullptr;
  }
  void remove(Session* s);

 private:
  kestrine::Error listen(const ListenAddress& addr);
  void doAccept();
  void onAccept(error_code ec, tcp::socket socket);
  void fail(kestrine::Error err);
  bool closeIdleConns();
  std::vector<std::shared_ptr<Session>> liveSessions();
  void cutRemaining();

  const std::string address_;
  const std::shared_ptr<Handler> handler_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int> port_{0};

  std::mutex mu_;  // guards the four fields below
  std::condition_variable cv_;
  bool serving_ = false;
  bool listening_ = false;
  kestrine::Error acceptError_;

  // Declared before the loops so that sessions freed with them can still remove themselves.
  std::mutex sessionsMu_;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;

  std::vector<std::unique_ptr<Loop>> loops_ = makeLoops();
  std::size_t nextLoop_ = 0;  // on the accept strand
  net::strand<net::io_context::executor_type> acceptStrand_{net::make_strand(loops_.front()->io)};
  tcp::acceptor acceptor_{acceptStrand_};
  net::steady_timer acceptDelay_{acceptStrand_};
  Clock::duration acceptBackoff_{0};
  std::string boundText_;
  // Declared after the loops: queued tasks hold sessions, whose sockets need them.
  WorkerPool workers_{kWorkers};

};

// One connection: reads requests one after the other, runs the handler
// inline or on a worker, writes the reply, and keeps the connection open
// while both sides want it. All of its state changes on its strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerCore& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        linger_(executor_),
        born_(Clock::now()) {
    error_code ec;
    localText_ = endpointText(socket_.local_endpoint(ec));
    remoteText_ = endpointText(socket_.remote_endpoint(ec));
    setKeepAlive(socket_);
  }
  ~Session() { server_.remove(this); }

  void Start() {
    net::dispatch(executor_, [self = shared_from_this()] { self->waitForRequest(); });
  }

  ConnState State() const { return state_.load(); }
  Clock::time_point Born() const { return born_; }
  const net::any_io_executor& Executor() const { return executor_; }

  // Runs on the strand when a shutdown reaches its deadline.
  void Cut() { close(); }

  // Runs on any thread at the deadline: a handler stuck on an I/O thread
  // holds the strand, so Cut would wait behind it; ending the stream under
  // it lets the client see the end at once.
  void CutUnderStuckHandler() {
    std::lock_guard lock(inlineMu_);
    if (inlineBusy_) ::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

  // Runs on the strand, some time after a shutdown saw this connection idle.
  void CloseIfIdle() {
    auto st = state_.load();
    if (st == ConnState::kIdle || (st == ConnState::kNew && Clock::now() - born_ >= kNewConnGrace)) close();
  }

 private:
  void waitForRequest() {
    if (buffer_.size() > 0) {  // a pipelined request is already here
      beginRequest();
      return;
    }
    if (served_ > 0) {
      if (server_.shuttingDown()) {
        close();
        return;
      }
      state_ = ConnState::kIdle;
    }
    buffer_.shrink_to_fit();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) {
        self->close();
        return;
      }
      self->beginRequest();
    });
  }

  void beginRequest() {
    if (state_ == ConnState::kClosed) return;
    state_ = ConnState::kActive;
    parser_.emplace();
    exchange::LimitParser(*parser_);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (ec) {
      failRead(ec);
      return;
    }
    auto& msg = parser_->get();  // the parser admits HTTP/1.0 and 1.1 only
    auto parsed = exchange::ToHttpRequest(msg);
    if (!parsed) {
      replyRaw("400 Bad Request");
      return;
    }
    auto req = std::make_shared<HttpRequest>(std::move(*parsed));
    version_ = msg.version();
    requestKeepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    bodyUnread_ = false;
    if (!parser_->is_done()) {
      if (exchange::WaitsToSendBody(version_, *req)) {
        // Answer and close, rather than invite a body nobody reads.
        bodyUnread_ = true;
      } else {
        discardBody(std::move(req));
        return;
      }
    }
    dispatch(std::move(req));
  }

  // Handlers never see a body, so it is read in small pieces and dropped.
  void discardBody(std::shared_ptr<HttpRequest> req) {
    if (scratch_.empty()) scratch_.resize(exchange::kBodyChunk);
    parser_->get().body().data = scratch_.data();
    parser_->get().body().size = scratch_.size();
    bhttp::async_read(socket_, buffer_, *parser_,
                      [self = shared_from_this(), req = std::move(req)](error_code ec, std::size_t) mutable {
                        if (ec == bhttp::error::need_buffer) ec = {};
                        if (ec) {
                          self->failRead(ec);
                          return;
                        }
                        if (!self->parser_->is_done()) {
                          self->discardBody(std::move(req));
                          return;
                        }
                        std::vector<char>().swap(self->scratch_);
                        self->dispatch(std::move(req));
                      });
  }

  void failRead(const error_code& ec) {
    std::string_view status = exchange::ReadFailureStatus(ec);
    if (!status.empty()) {
      replyRaw(status);
    } else {
      close();  // the client went away, or the connection was closed here
    }
  }

  void dispatch(std::shared_ptr<HttpRequest> req) {
    if (req->target == "*" && req->method == "OPTIONS") {
      writeReply(std::make_shared<ResponseBuffer>());
      return;
    }
    bool blocking = false;
    try {
      blocking = server_.handler().Blocking(*req);
    } catch (const std::exception& e) {
      logging::Errorf("http: panic serving {}: {}", remoteText_, e.what());
      close();
      return;
    }
    if (!blocking) {
      auto resp = std::make_shared<ResponseBuffer>();
      if (!serve(*resp, *req)) {
        close();
        return;
      }
      writeReply(std::move(resp));
      return;
    }
    if (IoThreads* threads = server_.beginBlocking()) {
      setInlineBusy(true);
      auto resp = std::make_shared<ResponseBuffer>();
      const bool ok = serve(*resp, *req);
      setInlineBusy(false);
      threads->EndBlocking();
      if (!ok) {
        close();
        return;
      }
      writeReply(std::move(resp));
      return;
    }
    server_.workers().Submit([self = shared_from_this(), req = std::move(req)] {
      auto resp = std::make_shared<ResponseBuffer>();
      bool ok = self->serve(*resp, *req);
      net::post(self->Executor(), [self, resp = std::move(resp), ok]() mutable {
        if (ok) {
          self->writeReply(std::move(resp));
        } else {
          self->close();
        }
      });
    });
  }

  void setInlineBusy(bool busy) {
    std::lock_guard lock(inlineMu_);
    inlineBusy_ = busy;
  }

  // Runs the handler; false when it threw, which ends the connection.
  bool serve(ResponseBuffer& w, const HttpRequest& r) {
    try {
      server_.handler().ServeHTTP(w, r);
      return true;
    } catch (const std::exception& e) {
      logging::Errorf("http: panic serving {}: {}", remoteText_, e.what());
    } catch (...) {
      logging::Errorf("http: panic serving {}", remoteText_);
    }
    return false;
  }

  void writeReply(std::shared_ptr<ResponseBuffer> resp) {
    if (state_ == ConnState::kClosed) {
      resp->Sent(kestrine::Error::New(fmt::format("write tcp {}->{}: use of closed network connection",
                                                  localText_, remoteText_)));
      return;
    }
    ReplyContext ctx;
    ctx.head = head_;
    ctx.version = version_;
    ctx.requestKeepAlive = requestKeepAlive_;
    ctx.forceClose = server_.shuttingDown() || bodyUnread_;
    ctx.date = FormatHttpDate(std::chrono::system_clock::now());
    Reply reply = PrepareReply(*resp, ctx);
    keepAlive_ = reply.keepAlive;
    try {
      res_.emplace();
      exchange::FillResponse(*res_, std::move(reply), version_);
    } catch (const std::exception& e) {
      // A header value too long for the field table.
      logging::Errorf("http: cannot send reply to {}: {}", remoteText_, e.what());
      resp->Sent(kestrine::Error::New(e.what()));
      close();
      return;
    }
    pending_ = std::move(resp);
    bhttp::async_write(socket_, *res_,
                       [self = shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    auto resp = std::move(pending_);
    res_.reset();
    if (ec) {
      resp->Sent(kestrine::Error::New(fmt::format("write tcp {}->{}: {}", localText_, remoteText_, errorText(ec))));
      close();
      return;
    }
    resp->Sent({});
    ++served_;
    parser_.reset();
    if (!keepAlive_) {
      lingerClose();
      return;
    }
    waitForRequest();
  }

  // The fixed replies to requests that cannot be parsed; the connection ends.
  void replyRaw(std::string_view status) {
    raw_ = exchange::RawReply(status);
    net::async_write(socket_, net::buffer(raw_),
                     [self = shared_from_this()](error_code, std::size_t) { self->lingerClose(); });
  }

  void lingerClose() {
    state_ = ConnState::kClosed;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    linger_.expires_after(kLingerTime);
    linger_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->close();
    });
    drain();
  }

  void drain() {
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void close() {
    state_ = ConnState::kClosed;
    error_code ignored;
    socket_.close(ignored);
    linger_.cancel();
  }

  ServerCore& server_;
  tcp::socket socket_;
  const net::any_io_executor executor_;  // the connection's strand
  net::steady_timer linger_;
  const Clock::time_point born_;
  std::string localText_;
  std::string remoteText_;
  std::atomic<ConnState> state_{ConnState::kNew};

  boost::beast::flat_buffer buffer_;
  std::optional<exchange::RequestParser> parser_;
  std::vector<char> scratch_;
  std::optional<exchange::Response> res_;
  std::shared_ptr<ResponseBuffer> pending_;
  std::string raw_;
  std::size_t served_ = 0;
  unsigned version_ = 11;
  bool requestKeepAlive_ = true;
  bool keepAlive_ = true;
  bool head_ = false;
  bool bodyUnread_ = false;
  std::mutex inlineMu_;      // orders inlineBusy_ with a cut from another thread
  bool inlineBusy_ = false;  // a blocking handler runs inline for this connection
};

kestrine::Error ServerCore::ListenAndServe() {
  std::unique_lock lock(mu_);
  if (shuttingDown_) return ErrServerClosed;
  if (serving_) return kestrine::Error::New("http: Server already serving");
  auto addr = ResolveListenAddress(address_);
  if (!addr) return addr.error();
  if (auto err = listen(*addr)) return err;
  serving_ = true;
  listening_ = true;
  for (auto& l : loops_) l->threads.Start();
  net::post(acceptStrand_, [this] { doAccept(); });
  cv_.wait(lock, [this] { return shuttingDown_.load() || static_cast<bool>(acceptError_); });
  serving_ = false;
  if (acceptError_) return std::exchange(acceptError_, kestrine::Error());
  return ErrServerClosed;
}

kestrine::Error ServerCore::listen(const ListenAddress& addr) {
  error_code ec;
  tcp::endpoint ep;
  bool anyV6 = false;
  if (addr.ip.empty()) {
    // Every interface: one dual-stack socket when the host has IPv6.
    ep = tcp::endpoint(tcp::v6(), addr.port);
    acceptor_.open(tcp::v6(), ec);
    anyV6 = !ec;
    if (ec) {
      ep = tcp::endpoint(tcp::v4(), addr.port);
      ec = {};
      acceptor_.open(tcp::v4(), ec);
    }
  } else {
    ep = tcp::endpoint(net::ip::make_address(addr.ip, ec), addr.port);
    if (ec) return kestrine::Error::New(fmt::format("listen tcp {}: {}", addr.text, errorText(ec)));
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return kestrine::Error::New(fmt::format("listen tcp {}: socket: {}", addr.text, errorText(ec)));
  error_code ignored;
  if (anyV6) acceptor_.set_option(net::ip::v6_only(false), ignored);
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ignored);
  auto failWith = [&](std::string_view op) {
    std::string text = fmt::format("listen tcp {}: {}: {}", addr.text, op, errorText(ec));
    acceptor_.close(ignored);
    return kestrine::Error::New(std::move(text));
  };
  acceptor_.bind(ep, ec);
  if (ec) return failWith("bind");
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failWith("listen");
  auto local = acceptor_.local_endpoint(ec);
  port_ = local.port();
  boundText_ = addr.ip.empty() ? fmt::format(":{}", local.port()) : endpointText(local);
  return {};
}

void ServerCore::doAccept() {
  Loop& loop = *loops_[nextLoop_++ % loops_.size()];
  acceptor_.async_accept(net::make_strand(loop.io),
                         [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void ServerCore::onAccept(error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    if (!temporaryAcceptError(ec)) {
      fail(kestrine::Error::New(fmt::format("accept tcp {}: accept4: {}", boundText_, errorText(ec))));
      error_code ignored;
      acceptor_.close(ignored);
      return;
    }
    // Out of descriptors and the like: pause instead of spinning on the error.
    acceptBackoff_ = acceptBackoff_ == Clock::duration::zero()
                         ? Clock::duration(kAcceptBackoffMin)
                         : std::min<Clock::duration>(acceptBackoff_ * 2, kAcceptBackoffMax);
    logging::Errorf("http: Accept error: {}; retrying in {}", errorText(ec),
                    util::Duration::Nanoseconds(std::chrono::nanoseconds(acceptBackoff_).count()));
    acceptDelay_.expires_after(acceptBackoff_);
    acceptDelay_.async_wait([this](error_code e) {
      if (!e && acceptor_.is_open()) doAccept();
    });
    return;
  }
  acceptBackoff_ = Clock::duration::zero();
  if (shuttingDown_) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    std::lock_guard lock(sessionsMu_);
    sessions_.emplace(session.get(), session);
  }
  session->Start();
  doAccept();
}

void ServerCore::fail(kestrine::Error err) {
  std::lock_guard lock(mu_);
  acceptError_ = std::move(err);
  listening_ = false;
  cv_.notify_all();
}

void ServerCore::remove(Session* s) {
  std::lock_guard lock(sessionsMu_);
  sessions_.erase(s);
}

std::vector<std::shared_ptr<Session>> ServerCore::liveSessions() {
  // Collected first: dropping the last reference to a session under
  // sessionsMu_ would deadlock in its destructor.
  std::vector<std::shared_ptr<Session>> all;
  std::lock_guard lock(sessionsMu_);
  all.reserve(sessions_.size());
  for (auto& [ptr, weak] : sessions_) {
    if (auto s = weak.lock()) all.push_back(std::move(s));
  }
  return all;
}

bool ServerCore::closeIdleConns() {
  std::vector<std::shared_ptr<Session>> all = liveSessions();
  bool quiescent = true;
  auto now = Clock::now();
  for (auto& s : all) {
    auto st = s->State();
    if (st == ConnState::kClosed) continue;
    if (st == ConnState::kActive || (st == ConnState::kNew && now - s->Born() < kNewConnGrace)) {
      quiescent = false;
      continue;
    }
    net::post(s->Executor(), [s] { s->CloseIfIdle(); });
  }
  return quiescent;
}

kestrine::Error ServerCore::Shutdown(util::Duration timeout) {
  const auto start = Clock::now();
  const auto limit = std::chrono::nanoseconds(timeout.ns);
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
    if (listening_) {
      listening_ = false;
      net::post(acceptStrand_, [this] {
        error_code ignored;
        acceptor_.close(ignored);
        acceptDelay_.cancel();
      });
    }
    cv_.notify_all();
  }
  Clock::duration interval = 1ms;
  for (;;) {
    if (closeIdleConns()) return {};
    auto elapsed = Clock::now() - start;
    if (elapsed >= limit) {
      cutRemaining();
      return ErrDeadlineExceeded;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(interval, limit - elapsed));
    interval = std::min<Clock::duration>(interval * 2, 500ms);
  }
}

// What is still open at the deadline is cut now, so that its clients see the
// end at once: the process may not end yet, as a thread stuck in a hung file
// system keeps it, and with it every socket, until the kernel lets go.
void ServerCore::cutRemaining() {
  std::vector<std::shared_ptr<Session>> all = liveSessions();
  auto left = std::make_shared<std::atomic<std::size_t>>(all.size());
  for (auto& s : all) {
    s->CutUnderStuckHandler();
    net::post(s->Executor(), [s, left] {
      s->Cut();
      left->fetch_sub(1);
    });
  }
  all.clear();
  // Quick, but for a handler stuck inline: its Cut stays queued behind it
  // (its stream was ended above), and this gives up at kCutWait.
  const auto until = Clock::now() + kCutWait;
  while (left->load() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
}

bool ServerCore::Stop() {
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
    cv_.notify_all();
  }
  for (auto& l : loops_) {
    l->work.reset();
    l->io.stop();
  }
  bool ioDone = true;
  for (auto& l : loops_) ioDone = l->threads.Join() && ioDone;
  const bool workersDone = workers_.Stop();
  return ioDone && workersDone;
}

}  // namespace

class HttpServer::Impl : public ServerCore {
 public:
  using ServerCore::ServerCore;
};

HttpServer::HttpServer(std::string address, std::shared_ptr<Handler> handler)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(handler))) {}

HttpServer::~HttpServer() {
  // A handler stuck on a worker will still touch the server when it returns;
  // the process is ending anyway, so the server is left to it.
  if (impl_ && !impl_->Stop()) {
    Impl* left = impl_.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(left);  // left on purpose, not lost
#endif
    (void)left;
  }
}

kestrine::Error HttpServer::ListenAndServe() { return impl_->ListenAndServe(); }

kestrine::Error HttpServer::Shutdown(util::Duration timeout) { return impl_->Shutdown(timeout); }

int HttpServer::Port() const { return impl_->Port(); }

}  // namespace kestrine::http
