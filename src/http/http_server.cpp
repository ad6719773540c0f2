#include "http/http_server.hpp"

// The only translation unit that runs Asio's event loop, Beast's parser and
// the TLS streams on sockets: they cost the compiler far more than the rest
// of the folder.
//
// One event loop on one thread accepts, parses, runs the quick handlers and
// writes the replies. Handlers that may block run on the worker pool. A
// worker of an idle pool borrows the plain socket with the request: it sends
// the reply and serves the client's next requests itself while the pool can
// spare it, and gives the socket back for anything else. What a worker and
// the loop share of a connection is guarded by the session's reply lock.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/core.h>

#include "http/exchange.hpp"
#include "http/listen_address.hpp"
#include "http/reply.hpp"
#include "http/response_buffer.hpp"
#include "http/worker_pool.hpp"
#include "logging/log.hpp"
#include "ratelimit/rate_limiter.hpp"
#include "util/ascii.hpp"
#include "util/cancel_token.hpp"
#include "webconfig/basic_auth.hpp"
#include "webconfig/tls_context_provider.hpp"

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

// Scrapes run here; two keep both cores busy under load, and a hung volume
// holds at most one of them (its calls are single-flight).
constexpr std::size_t kWorkers = 2;
// Descriptors kept back from the connection cap for the log file and the like.
constexpr rlim_t kReservedDescriptors = 32;
// A connection that has not sent its first request yet is left alone by a
// shutdown for this long, as it is probably about to.
constexpr auto kNewConnGrace = 5s;
// After a reply that closes the connection, unread input is drained this long
// so that closing does not reset the connection before the client reads it.
constexpr auto kLingerTime = 500ms;
constexpr auto kAcceptBackoffMin = 5ms;
constexpr auto kAcceptBackoffMax = 1000ms;
// A kept-alive connection read while idle (over TLS, or by a worker on a
// borrowed socket) takes at most this much at once.
constexpr std::size_t kIdleRead = 4096;

using PlainStream = tcp::socket;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Our messages continue a system text after a colon, in lower case.
std::string errorText(const error_code& ec) { return util::LowerFirst(ec.message()); }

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

std::size_t connectionCap(std::size_t wanted) {
  wanted = std::max<std::size_t>(wanted, 1);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  if (lim.rlim_cur <= 2 * kReservedDescriptors) return std::clamp<std::size_t>(lim.rlim_cur / 2, 1, wanted);
  return std::min<std::size_t>(wanted, lim.rlim_cur - kReservedDescriptors);
}

// Replies finished on a worker, and sockets a worker borrowed, come back to
// the loop through this; once the server is gone they are dropped.
class Outbox {
 public:
  explicit Outbox(net::io_context& io) : io_(&io) {}
  template <class F>
  void Post(F&& f) {
    std::lock_guard lock(mu_);
    if (io_ != nullptr) net::post(*io_, std::forward<F>(f));
  }
  void Close() {
    std::lock_guard lock(mu_);
    io_ = nullptr;
  }

 private:
  std::mutex mu_;
  net::io_context* io_;
};

// Runs the matched handler; false when it threw, which ends the connection.
bool serveMatch(const Router& router, const Router::Match& m, ResponseBuffer& w, const HttpRequest& r,
                const std::string& remote) {
  try {
    router.Serve(m, w, r);
    return true;
  } catch (const std::exception& e) {
    logging::Errorf("http: panic serving {}: {}", remote, e.what());
  } catch (...) {
    logging::Errorf("http: panic serving {}", remote);
  }
  return false;
}

// kNew: connected, nothing sent yet; kIdle: kept alive between requests;
// kReading: a request has begun; kActive: being answered.
enum class ConnState { kNew, kIdle, kReading, kActive, kClosed };

// What the server core needs of a connection, plain or TLS.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  virtual ConnState State() const = 0;
  virtual Clock::time_point HeaderStart() const = 0;
  virtual bool Busy(Clock::time_point now) const = 0;
  virtual bool Answered() const = 0;
  virtual bool Stale(Clock::time_point now) const = 0;
  virtual void Close() = 0;

  std::list<Connection*>::iterator idleIt;
  bool inIdle = false;
};

// The reply to a request without the right credential.
void unauthorized(ResponseWriter& w) {
  w.SetHeader("WWW-Authenticate", webconfig::BasicAuth::kChallenge);
  http::Error(w, "Unauthorized", 401);
}

class ServerCore {
 public:
  ServerCore(std::string address, std::shared_ptr<Router> router, ServerLimits limits, ServerSecurity security)
      : address_(std::move(address)), router_(std::move(router)), limits_(limits), security_(std::move(security)) {}
  ~ServerCore();

  kestrine::Error ListenAndServe();
  kestrine::Error Shutdown(util::Duration timeout);
  int Port() const { return port_.load(); }
  void AdoptListener(int fd) { adoptFd_ = fd; }
  void Post(std::function<void()> fn) { net::post(io_, std::move(fn)); }

  // For the sessions, on the loop thread.
  const std::shared_ptr<Router>& router() const { return router_; }
  const ServerLimits& limits() const { return limits_; }
  const std::shared_ptr<webconfig::BasicAuth>& auth() const { return security_.auth; }
  ratelimit::RateLimiter* limiter() const { return security_.limiter.get(); }
  const HeaderList* extraHeaders() const { return security_.headers.empty() ? nullptr : &security_.headers; }
  bool shuttingDown() const { return shuttingDown_.load(); }
  WorkerPool& workers() { return workers_; }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
  net::io_context& io() { return io_; }
  void idleChanged(Connection* s, bool idle);
  void remove(Connection* s);
  void watchHeaders();

 private:
  kestrine::Error listen(const ListenAddress& addr);
  kestrine::Error adopt(int fd);
  void doAccept();
  void onAccept(error_code ec, tcp::socket socket);
  void makeRoom();
  void fail(kestrine::Error err);
  void beginShutdown();
  bool busy() const;
  void cutAll();
  void armHeaderTimer(Clock::time_point at);
  void sweepHeaders();
  std::vector<std::shared_ptr<Connection>> all() const;

  const std::string address_;
  const std::shared_ptr<Router> router_;
  const ServerLimits limits_;
  const ServerSecurity security_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int> port_{0};
  int adoptFd_ = -1;

  std::mutex mu_;  // guards the four fields below
  std::condition_variable loopReleased_;
  bool serving_ = false;
  bool loopRunning_ = false;
  kestrine::Error acceptError_;
  std::mutex shutdownMu_;  // one Shutdown at a time runs the loop

  // Loop thread only. Declared before the loop: the connections' sockets
  // must go before it.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> sessions_;
  std::list<Connection*> idle_;  // longest idle first
  std::size_t maxConns_ = limits_.maxConnections;
  bool atCap_ = false;

  net::io_context io_{1};
  net::executor_work_guard<net::io_context::executor_type> work_{io_.get_executor()};
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>(io_);
  tcp::acceptor acceptor_{io_};
  net::steady_timer acceptDelay_{io_};
  Clock::duration acceptBackoff_{0};
  net::steady_timer headerTimer_{io_};
  bool headerTimerArmed_ = false;
  std::string boundText_;
  // A connection has at most one request on a worker.
  WorkerPool workers_{kWorkers, limits_.maxConnections};
};

// One connection: reads requests one after the other, runs the handler on
// the loop or hands it to a worker, writes the reply, and keeps the
// connection open while both sides want it. Over TLS, a handshake comes
// first and every reply goes out through the loop.
//
// The loop holds the socket, except while it is lent (lent_, from lend to
// adopt): then one worker alone reads and writes it and owns the request
// state (buffer, parser, version, served count), and the loop only closes
// the connection by shutting the socket down. A worker gives the socket
// back through the outbox (giveBack), never by touching the loop's side.
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = !std::is_same_v<Stream, PlainStream>;

 public:
  Session(ServerCore& server, tcp::socket socket, webconfig::TlsContextPtr context = nullptr)
      : server_(server),
        tlsContext_(std::move(context)),
        stream_(makeStream(std::move(socket), tlsContext_.get())),
        linger_(server.io()),
        born_(Clock::now()) {
    error_code ec;
    const tcp::endpoint local = raw().local_endpoint(ec);
    protocol_ = local.protocol();
    localText_ = endpointText(local);
    remoteText_ = endpointText(raw().remote_endpoint(ec));
    peer_ = std::make_shared<const Peer>(
        Peer{remoteText_, fmt::format("write tcp {}->{}: use of closed network connection", localText_, remoteText_)});
    setKeepAlive(raw());
  }

  // A socket lent to a worker when the connection closed goes with the session.
  ~Session() override {
    if (lent_) ::close(fd_);
  }

  void Start() override {
    server_.idleChanged(this, true);
    if constexpr (kTls) {
      handshake();
    } else {
      waitForRequest();
    }
  }

  ConnState State() const override { return state_; }
  Clock::time_point HeaderStart() const override { return headerStart_; }
  bool Busy(Clock::time_point now) const override {
    if (state_ == ConnState::kActive && Answered()) return false;
    return state_ == ConnState::kReading || state_ == ConnState::kActive ||
           (state_ == ConnState::kNew && now - born_ < kNewConnGrace);
  }
  // A worker has sent the whole reply and the loop has not looked yet, or a
  // worker waits on the borrowed socket for the next request: the connection
  // is as good as idle.
  bool Answered() const override {
    std::lock_guard lock(replyMu_);
    return job_ == Job::kSent || job_ == Job::kLingering;
  }
  bool Stale(Clock::time_point now) const override {
    return state_ == ConnState::kNew && now - born_ >= kNewConnGrace;
  }
  void Close() override { close(); }

 private:
  // What a worker needs of the peer, shared rather than copied per request.
  struct Peer {
    std::string remote;
    std::string closed;  // the error of a reply that found the connection gone
  };

  // A request for a worker: all the handler needs, and nothing of the
  // session, which may close meanwhile.
  struct Work {
    Router::Match match;
    std::shared_ptr<HttpRequest> req;
    std::shared_ptr<ResponseBuffer> resp;
    std::shared_ptr<util::CancelToken> cancel;
    std::shared_ptr<Router> router;
    std::shared_ptr<const Peer> peer;
    std::shared_ptr<webconfig::BasicAuth> auth;  // set: bcrypt checks the credential first
    bool optionsStar = false;
    bool answered = false;  // `resp` holds the reply already (a refusal)
  };

  static Stream makeStream(tcp::socket socket, net::ssl::context* context) {
    if constexpr (kTls) {
      return Stream(boost::beast::tcp_stream(std::move(socket)), *context);
    } else {
      return socket;
    }
  }

  tcp::socket& raw() {
    if constexpr (kTls) {
      return boost::beast::get_lowest_layer(stream_).socket();
    } else {
      return stream_;
    }
  }

  // Counts as a new connection meanwhile: a shutdown gives it the same grace,
  // and a client that stalls is cut at the deadline without holding anyone.
  void handshake() {
    boost::beast::get_lowest_layer(stream_).expires_after(server_.limits().handshakeDeadline);
    stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
      if (self->state_ == ConnState::kClosed) return;
      boost::beast::get_lowest_layer(self->stream_).expires_never();
      if (ec) {
        self->close();
        return;
      }
      self->waitForRequest();
    });
  }

  void setState(ConnState next) {
    const bool wasIdle = state_ == ConnState::kNew || state_ == ConnState::kIdle;
    const bool isIdle = next == ConnState::kNew || next == ConnState::kIdle;
    state_ = next;
    if (wasIdle != isIdle) server_.idleChanged(this, isIdle);
  }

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
      setState(ConnState::kIdle);
    }
    buffer_.shrink_to_fit();
    if constexpr (kTls) {
      // Decrypted bytes may wait in the TLS layer while the socket shows
      // none, so the next request is read rather than waited for.
      stream_.async_read_some(buffer_.prepare(std::min(kIdleRead, buffer_.max_size())),
                              [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                if (ec) {
                                  self->close();
                                  return;
                                }
                                self->buffer_.commit(n);
                                self->beginRequest();
                              });
    } else {
      raw().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
        if (ec) {
          self->close();
          return;
        }
        self->beginRequest();
      });
    }
  }

  void beginRequest() {
    if (state_ == ConnState::kClosed) return;
    setState(ConnState::kReading);
    headerStart_ = Clock::now();
    server_.watchHeaders();
    parser_.emplace();
    exchange::LimitParser(*parser_);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(error_code ec) {
    if (state_ == ConnState::kClosed) return;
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
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this(), req = std::move(req)](error_code ec, std::size_t) mutable {
                        if (self->state_ == ConnState::kClosed) return;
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
      setState(ConnState::kActive);
      replyRaw(status);
    } else {
      close();  // the client went away, or the connection was closed here
    }
  }

  // The answers due before any route: the rate limit, then the credential.
  // Null when the request goes on; `verify` then asks for bcrypt, which
  // takes tens of milliseconds, so only a worker runs it.
  std::shared_ptr<ResponseBuffer> admit(const HttpRequest& req, bool& verify) const {
    verify = false;
    if (ratelimit::RateLimiter* limiter = server_.limiter(); limiter != nullptr && limiter->Get()) {
      auto resp = std::make_shared<ResponseBuffer>();
      http::Error(*resp, "Too Many Requests", 429);
      return resp;
    }
    if (const auto& auth = server_.auth()) {
      switch (auth->Quick(req.Header("Authorization"))) {
        case webconfig::BasicAuth::Decision::Allow:
          break;
        case webconfig::BasicAuth::Decision::Deny: {
          auto resp = std::make_shared<ResponseBuffer>();
          unauthorized(*resp);
          return resp;
        }
        case webconfig::BasicAuth::Decision::Verify:
          verify = true;
          break;
      }
    }
    return nullptr;
  }

  // One route lookup; the matched handler says whether it may block.
  void dispatch(std::shared_ptr<HttpRequest> req) {
    bool verify = false;
    if (auto refusal = admit(*req, verify)) {
      writeReply(std::move(refusal));
      return;
    }
    const bool optionsStar = req->target == "*" && req->method == "OPTIONS";
    if (optionsStar && !verify) {
      writeReply(std::make_shared<ResponseBuffer>());
      return;
    }
    const Router& router = *server_.router();
    Router::Match m = optionsStar ? Router::Match{} : router.Route(*req);
    bool blocking = verify;
    try {
      blocking = blocking || (m.handler != nullptr && m.handler->Blocking(*req));
    } catch (const std::exception& e) {
      logging::Errorf("http: panic serving {}: {}", remoteText_, e.what());
      close();
      return;
    }
    if (blocking) {
      serveOnWorker(std::move(m), std::move(req), verify, optionsStar);
      return;
    }
    auto resp = std::make_shared<ResponseBuffer>();
    if (!serveMatch(router, m, *resp, *req, remoteText_)) {
      close();
      return;
    }
    writeReply(std::move(resp));
  }

  // The worker holds the connection only weakly: a client that goes away
  // closes it at once, and the work it waited for is withdrawn or cancelled.
  // When the pool is idle a worker borrows the socket instead (lend).
  void serveOnWorker(Router::Match m, std::shared_ptr<HttpRequest> req, bool verify, bool optionsStar) {
    Work work{std::move(m), req, std::make_shared<ResponseBuffer>(), std::make_shared<util::CancelToken>(),
              server_.router(), peer_, verify ? server_.auth() : nullptr, optionsStar};
    req->cancel = work.cancel.get();
    if constexpr (!kTls) {
      // With bytes of the next request already read, the loop keeps the socket.
      if (buffer_.size() == 0 && lend(work)) return;
    }
    cancel_ = work.cancel;
    std::weak_ptr<Session> weak = this->shared_from_this();
    {
      // A pipelined request already read in will bring no new bytes to
      // wake the loop: the worker hands the connection back in any case.
      std::lock_guard lock(replyMu_);
      job_ = buffer_.size() > 0 ? Job::kParked : Job::kRunning;
    }
    jobTicket_ = server_.workers().Submit([weak, outbox = server_.outbox(), work = std::move(work)] {
      const bool ok = runWork(work);
      if (auto self = weak.lock()) {
        self->finishOnWorker(work.resp, ok, *outbox);
      } else {
        work.resp->Sent(kestrine::Error::New(work.peer->closed));
      }
    });
    if (jobTicket_ == 0) {
      cancel_.reset();
      {
        std::lock_guard lock(replyMu_);
        job_ = Job::kNone;
      }
      replyRaw("503 Service Unavailable");
      return;
    }
    watchClient();
  }

  // On a worker: false when the handler threw or gave its work up.
  static bool runWork(const Work& w) {
    if (w.answered) return true;
    if (w.auth && !w.auth->Check(w.req->Header("Authorization"))) {
      unauthorized(*w.resp);
      return true;
    }
    if (w.optionsStar) return true;
    return serveMatch(*w.router, w.match, *w.resp, *w.req, w.peer->remote) && !w.cancel->GivenUp();
  }

  // Lends the socket, with the request, to a worker of an idle pool: it
  // serves the client's next requests too while the pool can spare it, so
  // that a steady scraper wakes only that thread. Meanwhile the socket is
  // out of the loop's watch. False when the pool is busy: under load the
  // lending would not last and only cost the hand-overs.
  bool lend(const Work& work) {
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kLent;
    }
    std::weak_ptr<Session> weak = this->shared_from_this();
    if (server_.workers().SubmitIfIdle([weak, work, outbox = server_.outbox()] { serveLent(weak, work, outbox); }) == 0) {
      std::lock_guard lock(replyMu_);
      job_ = Job::kNone;
      return false;
    }
    error_code ignored;
    stream_.release(ignored);
    lent_ = true;
    return true;
  }

  // The worker's side of a lent socket. The session is held only between
  // handlers, so that a stuck handler keeps nothing of the server.
  static void serveLent(const std::weak_ptr<Session>& weak, Work work, const std::shared_ptr<Outbox>& outbox) {
    for (;;) {
      work.cancel->WhenWaited([weak, token = std::weak_ptr<util::CancelToken>(work.cancel), outbox] {
        if (auto self = weak.lock()) self->returnToWatch(token.lock(), *outbox);
      });
      const bool ok = runWork(work);
      auto self = weak.lock();
      if (!self) {
        work.resp->Sent(kestrine::Error::New(work.peer->closed));
        return;
      }
      std::optional<Work> next = self->finishLent(work, ok, outbox);
      if (!next) return;
      work = std::move(*next);
    }
  }

  // On the worker, as a handler on a lent socket starts to wait (for a hung
  // volume, say): the loop takes the socket back and watches the client
  // meanwhile, so that one that goes away cancels the wait.
  void returnToWatch(std::shared_ptr<util::CancelToken> token, Outbox& outbox) {
    {
      std::lock_guard lock(replyMu_);
      if (job_ != Job::kLent || sockClosed_ || !token) return;
      job_ = Job::kRunning;
    }
    outbox.Post([self = this->shared_from_this(), token = std::move(token)] {
      self->adopt();
      if (self->closed_) {
        token->Cancel();
        return;
      }
      self->cancel_ = token;
      self->watchClient();
    });
  }

  // On the worker: sends the reply on the lent socket and waits for the
  // next request; the next request to serve here, or nothing when the
  // socket went back to the loop.
  std::optional<Work> finishLent(const Work& work, bool ok, const std::shared_ptr<Outbox>& outbox) {
    {
      std::unique_lock lock(replyMu_);
      if (job_ != Job::kLent) {  // the loop has taken the socket back to watch the client
        lock.unlock();
        finishOnWorker(work.resp, ok, *outbox);
        return std::nullopt;
      }
      if (!ok || sockClosed_) {
        job_ = Job::kPosted;
        lock.unlock();
        giveBack(*outbox, [resp = work.resp, ok](Session& s) { s.onServed(resp, ok); });
        return std::nullopt;
      }
    }
    // The loop never closes a lent socket, it only shuts it down: no lock.
    Reply reply = PrepareReply(*work.resp, replyContext());
    std::string head = exchange::ReplyHead(reply, version_);
    const std::size_t sent = reply.keepAlive ? sendNow(head, reply.body) : 0;
    if (!reply.keepAlive || sent < head.size() + reply.body.size()) {
      // A reply that closes the connection, or a socket that is full or failed.
      giveBack(*outbox, [resp = work.resp, head = std::move(head), body = std::move(reply.body), sent,
                         keepAlive = reply.keepAlive](Session& s) mutable {
        s.writeRest(resp, std::move(head), std::move(body), sent, keepAlive);
      });
      return std::nullopt;
    }
    work.resp->Sent({});
    ++served_;
    parser_.reset();
    return nextLent(*outbox);
  }

  // On the worker, between requests on a lent socket: waits for the next
  // request while the pool can spare the thread, and takes it when it goes
  // to a blocking handler; anything else goes back to the loop with the
  // bytes read, as if the loop had read them.
  std::optional<Work> nextLent(Outbox& outbox) {
    auto toLoop = [&] {
      giveBack(outbox, [](Session& s) { s.resumeIdle(); });
      return std::nullopt;
    };
    if (buffer_.size() > 0) return toLoop();  // pipelined requests go the loop's way
    const int wake = WorkerPool::BeginLinger();
    if (wake < 0) return toLoop();
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kLingering;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    int n;
    do {
      n = ::poll(fds, 2, -1);
    } while (n < 0 && errno == EINTR);
    WorkerPool::EndLinger();
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kLent;
    }
    if (n <= 0 || fds[1].revents != 0) return toLoop();
    // The end of the stream, an error or a spurious wake: the loop sees it.
    const auto space = buffer_.prepare(kIdleRead);
    const ssize_t got = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
    if (got <= 0) return toLoop();
    buffer_.commit(static_cast<std::size_t>(got));

    parser_.emplace();
    exchange::LimitParser(*parser_);
    error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    std::optional<Work> work;
    if (!ec && parser_->is_done() && exchange::RefusalStatus(*parser_).empty()) work = lentWork(parser_->get());
    if (!work) {
      parser_.reset();
      return toLoop();
    }
    buffer_.consume(used);
    return work;
  }

  // The work for a request read on a lent socket, when it goes to a
  // blocking handler; the rate limit and the credential are checked here as
  // the loop would.
  std::optional<Work> lentWork(const exchange::RequestParser::value_type& msg) {
    auto parsed = exchange::ToHttpRequest(msg);
    if (!parsed) return std::nullopt;
    auto req = std::make_shared<HttpRequest>(std::move(*parsed));
    if (req->target == "*" && req->method == "OPTIONS") return std::nullopt;
    Router::Match m = server_.router()->Route(*req);
    try {
      if (m.handler == nullptr || !m.handler->Blocking(*req)) return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;  // the loop finds the same and closes
    }
    version_ = msg.version();
    requestKeepAlive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    bodyUnread_ = false;
    Work work{std::move(m), req, nullptr, std::make_shared<util::CancelToken>(), server_.router(), peer_, nullptr};
    req->cancel = work.cancel.get();
    bool verify = false;
    work.resp = admit(*req, verify);
    work.answered = work.resp != nullptr;
    if (!work.answered) work.resp = std::make_shared<ResponseBuffer>();
    if (verify) work.auth = server_.auth();
    return work;
  }

  // Hands the lent socket back to the loop, which goes on with `then`.
  template <class F>
  void giveBack(Outbox& outbox, F&& then) {
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kPosted;
    }
    outbox.Post([self = this->shared_from_this(), then = std::forward<F>(then)]() mutable {
      self->adopt();
      then(*self);
    });
  }

  // On the loop: the lent socket is the loop's again (unless the connection
  // closed meanwhile; the socket then goes with the session).
  void adopt() {
    if (!lent_ || closed_) return;
    error_code ec;
    stream_.assign(protocol_, fd_, ec);
    if (ec) {
      close();
      return;
    }
    lent_ = false;
  }

  // On the loop: a worker gave the socket back between requests.
  void resumeIdle() {
    jobTicket_ = 0;
    cancel_.reset();
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kNone;
    }
    if (state_ == ConnState::kClosed) return;
    waitForRequest();
  }

  // On the worker. A kept-alive reply is sent from here when the socket
  // takes it whole, which spares the loop a wake-up: the loop notices at
  // the next request (watchClient). Anything else goes back to the loop.
  void finishOnWorker(const std::shared_ptr<ResponseBuffer>& resp, bool ok, Outbox& outbox) {
    std::unique_lock lock(replyMu_);
    if (!ok || sockClosed_) {
      job_ = Job::kPosted;
      lock.unlock();
      outbox.Post([self = this->shared_from_this(), resp, ok] { self->onServed(resp, ok); });
      return;
    }
    Reply reply = PrepareReply(*resp, replyContext());
    std::string head = exchange::ReplyHead(reply, version_);
    std::size_t sent = 0;
    // A TLS stream is the loop's alone.
    if (!kTls && reply.keepAlive) {
      sent = sendNow(head, reply.body);
      if (sent == head.size() + reply.body.size()) {
        const bool parked = job_ == Job::kParked;
        job_ = Job::kSent;
        lock.unlock();
        resp->Sent({});
        if (parked) outbox.Post([self = this->shared_from_this()] { self->resume(); });
        return;
      }
    }
    // A reply that closes the connection, or a socket that is full or
    // failed: the loop writes the rest, or finds the error.
    job_ = Job::kPosted;
    lock.unlock();
    outbox.Post([self = this->shared_from_this(), resp, head = std::move(head), body = std::move(reply.body), sent,
                 keepAlive = reply.keepAlive]() mutable {
      self->writeRest(resp, std::move(head), std::move(body), sent, keepAlive);
    });
  }

  // Non-blocking; the bytes the socket took.
  std::size_t sendNow(const std::string& head, const std::string& body) {
    std::size_t done = 0;
    const std::size_t total = head.size() + body.size();
    while (done < total) {
      iovec iov[2];
      int n = 0;
      if (done < head.size()) {
        iov[n++] = {const_cast<char*>(head.data()) + done, head.size() - done};
        iov[n++] = {const_cast<char*>(body.data()), body.size()};
      } else {
        iov[n++] = {const_cast<char*>(body.data()) + (done - head.size()), total - done};
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<std::size_t>(n);
      const ssize_t w = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    return done;
  }

  // A worker sent the reply while the loop had already seen the next bytes.
  void resume() {
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kNone;
    }
    replied();
  }

  // The reply that a worker sent has gone out: on to the next request.
  void replied() {
    jobTicket_ = 0;
    cancel_.reset();
    ++served_;
    parser_.reset();
    waitForRequest();
  }

  // The job is over: forget it and stop watching the client. False when the
  // connection closed meanwhile; the reply is told so.
  bool endJob(const std::shared_ptr<ResponseBuffer>& resp) {
    jobTicket_ = 0;
    cancel_.reset();
    {
      std::lock_guard lock(replyMu_);
      job_ = Job::kNone;
    }
    if (state_ == ConnState::kClosed) {
      resp->Sent(kestrine::Error::New(closedText()));
      return false;
    }
    error_code ignored;
    raw().cancel(ignored);  // ends watchClient
    return true;
  }

  void writeRest(const std::shared_ptr<ResponseBuffer>& resp, std::string head, std::string body, std::size_t sent,
                 bool keepAlive) {
    if (!endJob(resp)) return;
    keepAlive_ = keepAlive;
    replyHead_ = std::move(head);
    replyBody_ = std::move(body);
    pending_ = resp;
    const std::size_t fromHead = std::min(sent, replyHead_.size());
    const std::size_t fromBody = sent - fromHead;
    const std::array<net::const_buffer, 2> bufs{net::buffer(replyHead_) + fromHead,
                                                net::buffer(replyBody_) + fromBody};
    net::async_write(stream_, bufs, [self = this->shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  }

  // While a worker serves the request, a client that goes away is noticed at
  // once. A reset closes the connection. An end of stream (a close, or only
  // a half-close after the request) drops a request still queued and closes;
  // a running one is cancelled, which matters only if it waits for a hung
  // volume, else its reply still goes out. A pipelined request is left to
  // wait. Once the worker has sent the reply itself, this is where the loop
  // learns it, at the next request.
  void watchClient() {
    raw().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](error_code ec) {
      if (ec || self->state_ != ConnState::kActive || !self->cancel_) return;
      std::unique_lock lock(self->replyMu_);
      if (self->job_ == Job::kSent) {
        self->job_ = Job::kNone;
        lock.unlock();
        self->replied();
        return;
      }
      if (self->job_ != Job::kRunning) return;  // the reply is on its way to the loop
      char b = 0;
      const ssize_t n = ::recv(self->raw().native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        self->job_ = Job::kParked;
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        lock.unlock();
        self->watchClient();
        return;
      }
      if (n == 0) {
        // Whenever the worker finishes, it hands the connection back.
        self->job_ = Job::kParked;
        lock.unlock();
        if (self->server_.workers().Withdraw(self->jobTicket_)) {
          self->close();  // it never started
          return;
        }
        self->cancel_->Cancel();
        return;
      }
      lock.unlock();
      self->close();
    });
  }

  // `ok` is false when the handler threw or gave its work up: the reply is
  // not sent and the connection ends.
  void onServed(const std::shared_ptr<ResponseBuffer>& resp, bool ok) {
    if (!endJob(resp)) return;
    if (!ok) {
      close();
      return;
    }
    writeReply(resp);
  }

  const std::string& closedText() const { return peer_->closed; }

  // What the reply depends on of the request; read by a worker too, as the
  // loop leaves these alone while a worker serves the request.
  ReplyContext replyContext() const {
    ReplyContext ctx;
    ctx.head = head_;
    ctx.version = version_;
    ctx.requestKeepAlive = requestKeepAlive_;
    ctx.forceClose = server_.shuttingDown() || bodyUnread_;
    ctx.date = CurrentHttpDate();
    ctx.extraHeaders = server_.extraHeaders();
    return ctx;
  }

  void writeReply(std::shared_ptr<ResponseBuffer> resp) {
    Reply reply = PrepareReply(*resp, replyContext());
    keepAlive_ = reply.keepAlive;
    replyHead_ = exchange::ReplyHead(reply, version_);
    replyBody_ = std::move(reply.body);
    pending_ = std::move(resp);
    const std::array<net::const_buffer, 2> bufs{net::buffer(replyHead_), net::buffer(replyBody_)};
    net::async_write(stream_, bufs, [self = this->shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
  }

  void onWritten(error_code ec) {
    auto resp = std::move(pending_);
    std::string().swap(replyBody_);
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

  // The fixed replies to requests that are refused unread; the connection ends.
  void replyRaw(std::string_view status) {
    raw_ = exchange::RawReply(status);
    net::async_write(stream_, net::buffer(raw_),
                     [self = this->shared_from_this()](error_code, std::size_t) { self->lingerClose(); });
  }

  void lingerClose() {
    if (closed_) return;
    setState(ConnState::kClosed);
    error_code ignored;
    raw().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    linger_.expires_after(kLingerTime);
    linger_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->close();
    });
    drain();
  }

  void drain() {
    raw().async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    auto self = this->shared_from_this();  // the server's reference goes below
    setState(ConnState::kClosed);
    if (jobTicket_ != 0) {
      server_.workers().Withdraw(jobTicket_);
      jobTicket_ = 0;
    }
    if (cancel_) {
      cancel_->Cancel();
      cancel_.reset();
    }
    error_code ignored;
    {
      // A worker may be sending on the descriptor; it must never see it
      // closed, or reused by the next connection.
      std::lock_guard lock(replyMu_);
      sockClosed_ = true;
      if constexpr (kTls) {
        boost::beast::get_lowest_layer(stream_).close();  // its deadline timer too
      } else if (lent_) {
        // The worker lets go of it when it sees the end; the client sees it now.
        ::shutdown(fd_, SHUT_RDWR);
      } else {
        stream_.close(ignored);
      }
    }
    linger_.cancel();
    server_.remove(this);
  }

  ServerCore& server_;
  // Outlives the stream: OpenSSL calls back into it during the handshake.
  const webconfig::TlsContextPtr tlsContext_;
  Stream stream_;
  // The socket's descriptor, for a worker's sends and for lending; it stays
  // open as long as the loop has not closed it (see sockClosed_).
  const int fd_ = raw().native_handle();
  tcp protocol_ = tcp::v4();
  // Loop only: a worker holds the socket, which is out of stream_.
  bool lent_ = false;
  net::steady_timer linger_;
  const Clock::time_point born_;
  Clock::time_point headerStart_;
  std::string localText_;
  std::string remoteText_;
  std::shared_ptr<const Peer> peer_;
  ConnState state_ = ConnState::kNew;
  bool closed_ = false;

  boost::beast::flat_buffer buffer_{exchange::kMaxBuffered};
  std::optional<exchange::RequestParser> parser_;
  std::vector<char> scratch_;
  std::string replyHead_;
  std::string replyBody_;
  std::shared_ptr<ResponseBuffer> pending_;
  std::string raw_;
  std::shared_ptr<util::CancelToken> cancel_;
  std::uint64_t jobTicket_ = 0;
  // kRunning: on a worker; kParked: the loop has seen the client's next
  // bytes (or its end) meanwhile, so the worker hands the connection back;
  // kSent: the worker has sent the whole reply; kPosted: the worker has
  // handed the reply (or the lent socket) to the loop; kLent: a worker holds
  // the socket and serves a request; kLingering: a worker holds the socket
  // and waits for the next request.
  enum class Job { kNone, kRunning, kParked, kSent, kPosted, kLent, kLingering };
  mutable std::mutex replyMu_;  // guards job_ and sockClosed_, and the descriptor while a worker sends
  Job job_ = Job::kNone;
  bool sockClosed_ = false;
  std::size_t served_ = 0;
  unsigned version_ = 11;
  bool requestKeepAlive_ = true;
  bool keepAlive_ = true;
  bool head_ = false;
  bool bodyUnread_ = false;
};

ServerCore::~ServerCore() {
  // A worker stuck in a hung file system keeps only what it shares; its
  // reply, if it ever comes, finds the outbox closed.
  workers_.Stop();
  outbox_->Close();
  for (auto& s : all()) s->Close();
  sessions_.clear();
  idle_.clear();
}

std::vector<std::shared_ptr<Connection>> ServerCore::all() const {
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(sessions_.size());
  for (const auto& [ptr, s] : sessions_) out.push_back(s);
  return out;
}

void ServerCore::idleChanged(Connection* s, bool idle) {
  if (idle && !s->inIdle) {
    s->idleIt = idle_.insert(idle_.end(), s);
    s->inIdle = true;
  } else if (!idle && s->inIdle) {
    idle_.erase(s->idleIt);
    s->inIdle = false;
  }
}

void ServerCore::remove(Connection* s) {
  idleChanged(s, false);
  sessions_.erase(s);
}

kestrine::Error ServerCore::ListenAndServe() {
  {
    std::lock_guard lock(mu_);
    if (shuttingDown_) return ErrServerClosed;
    if (serving_) return kestrine::Error::New("http: Server already serving");
    if (adoptFd_ >= 0) {
      if (auto err = adopt(adoptFd_)) return err;
    } else {
      auto addr = ResolveListenAddress(address_);
      if (!addr) return addr.error();
      if (auto err = listen(*addr)) return err;
    }
    serving_ = true;
    loopRunning_ = true;
  }
  workers_.Start();
  net::post(io_, [this] { doAccept(); });
  io_.run();
  std::lock_guard lock(mu_);
  loopRunning_ = false;
  loopReleased_.notify_all();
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
  maxConns_ = connectionCap(limits_.maxConnections);
  return {};
}

kestrine::Error ServerCore::adopt(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      (sa.ss_family != AF_INET && sa.ss_family != AF_INET6)) {
    return kestrine::Error::New(fmt::format("listen fd {}: not a TCP socket", fd));
  }
  error_code ec;
  acceptor_.assign(sa.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  if (ec) return kestrine::Error::New(fmt::format("listen fd {}: {}", fd, errorText(ec)));
  auto local = acceptor_.local_endpoint(ec);
  port_ = local.port();
  boundText_ = endpointText(local);
  maxConns_ = connectionCap(limits_.maxConnections);
  return {};
}

void ServerCore::doAccept() {
  acceptor_.async_accept(io_, [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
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
  if (sessions_.size() >= maxConns_) makeRoom();
  if (sessions_.size() >= maxConns_) {
    // Every connection is busy: the newcomer is turned away, not queued.
    error_code ignored;
    socket.close(ignored);
  } else {
    std::shared_ptr<Connection> session;
    if (security_.tls) {
      session = std::make_shared<Session<TlsStream>>(*this, std::move(socket), security_.tls->Current());
    } else {
      session = std::make_shared<Session<PlainStream>>(*this, std::move(socket));
    }
    sessions_.emplace(session.get(), session);
    session->Start();
  }
  if (sessions_.size() < maxConns_ * 9 / 10) atCap_ = false;
  doAccept();
}

// At the connection cap: the connection idle the longest goes.
void ServerCore::makeRoom() {
  if (!atCap_) {
    atCap_ = true;
    logging::Warnf("http: {} connections open, the most allowed; closing the longest idle to make room", maxConns_);
  }
  if (!idle_.empty()) {
    idle_.front()->Close();
    return;
  }
  // A connection whose reply a worker sent is idle too, though the loop has
  // not seen it yet.
  for (const auto& [ptr, s] : sessions_) {
    if (s->State() == ConnState::kActive && s->Answered()) {
      s->Close();
      return;
    }
  }
}

void ServerCore::fail(kestrine::Error err) {
  std::lock_guard lock(mu_);
  acceptError_ = std::move(err);
  io_.stop();
}

void ServerCore::watchHeaders() {
  if (!headerTimerArmed_) armHeaderTimer(Clock::now() + limits_.headerDeadline);
}

// Armed only while some client is in the middle of a request, so an idle
// server never wakes up.
void ServerCore::armHeaderTimer(Clock::time_point at) {
  headerTimerArmed_ = true;
  headerTimer_.expires_at(at);
  headerTimer_.async_wait([this](error_code ec) {
    headerTimerArmed_ = false;
    if (!ec) sweepHeaders();
  });
}

void ServerCore::sweepHeaders() {
  const auto now = Clock::now();
  std::optional<Clock::time_point> earliest;
  std::vector<std::shared_ptr<Connection>> late;
  for (const auto& [ptr, s] : sessions_) {
    if (s->State() != ConnState::kReading) continue;
    if (now - s->HeaderStart() >= limits_.headerDeadline) {
      late.push_back(s);
    } else if (!earliest || s->HeaderStart() < *earliest) {
      earliest = s->HeaderStart();
    }
  }
  for (auto& s : late) s->Close();
  if (earliest) armHeaderTimer(*earliest + limits_.headerDeadline);
}

void ServerCore::beginShutdown() {
  error_code ignored;
  acceptor_.close(ignored);
  acceptDelay_.cancel();
  const auto now = Clock::now();
  for (auto& s : all()) {
    if (s->State() == ConnState::kIdle || s->Stale(now) || (s->State() == ConnState::kActive && s->Answered())) {
      s->Close();
    }
  }
}

bool ServerCore::busy() const {
  const auto now = Clock::now();
  for (const auto& [ptr, s] : sessions_) {
    if (s->Busy(now)) return true;
  }
  return false;
}

void ServerCore::cutAll() {
  for (auto& s : all()) s->Close();
}

kestrine::Error ServerCore::Shutdown(util::Duration timeout) {
  const auto deadline = Clock::now() + std::chrono::nanoseconds(std::max<std::int64_t>(timeout.ns, 0));
  std::lock_guard one(shutdownMu_);
  {
    // The loop moves to this thread: ListenAndServe returns at once, as
    // the listener is closed, while the connections are seen to their end here.
    std::unique_lock lock(mu_);
    shuttingDown_ = true;
    if (loopRunning_) net::post(io_, [this] { io_.stop(); });
    loopReleased_.wait(lock, [this] { return !loopRunning_; });
  }
  io_.restart();
  net::post(io_, [this] { beginShutdown(); });
  io_.poll();
  while (busy() && Clock::now() < deadline) {
    io_.run_one_until(deadline);
    // Idle connections that a reply just ended close on their own, as
    // shuttingDown_ tells them; a kNew one past its grace is closed here.
    const auto now = Clock::now();
    for (auto& s : all()) {
      if (s->Stale(now) || (s->State() == ConnState::kActive && s->Answered())) s->Close();
    }
  }
  if (!busy()) {
    io_.poll();
    return {};
  }
  // What is still open at the deadline is cut now, so that its clients see
  // the end at once, and work waiting for them is dropped.
  cutAll();
  io_.poll();
  return ErrDeadlineExceeded;
}

}  // namespace

class HttpServer::Impl : public ServerCore {
 public:
  using ServerCore::ServerCore;
};

HttpServer::HttpServer(std::string address, std::shared_ptr<Router> router, ServerLimits limits,
                       ServerSecurity security)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(router), limits, std::move(security))) {}

HttpServer::~HttpServer() = default;

kestrine::Error HttpServer::ListenAndServe() { return impl_->ListenAndServe(); }

kestrine::Error HttpServer::Shutdown(util::Duration timeout) { return impl_->Shutdown(timeout); }

int HttpServer::Port() const { return impl_->Port(); }

void HttpServer::AdoptListener(int fd) { impl_->AdoptListener(fd); }

void HttpServer::Post(std::function<void()> fn) { impl_->Post(std::move(fn)); }

}  // namespace kestrine::http
