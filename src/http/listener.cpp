#include "http/listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "http/send_buffer.hpp"
#include "logging/log.hpp"
#include "util/ascii.hpp"
#include "util/throttle.hpp"

namespace kestrine::http {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Scrapes run here; two keep both cores busy under load, and a hung volume
// holds at most one of them (its calls are single-flight).
constexpr std::size_t kWorkers = 2;
// Credential checks (bcrypt, tens of milliseconds each) have a thread of
// their own, apart from the scrapes, and a short queue per client: a
// client's flood of wrong passwords is refused, not queued, and never
// delays another client's check.
constexpr std::size_t kCheckers = 1;
constexpr std::size_t kChecksPerClient = 4;
// Descriptors kept back from the connection cap for the log file and the like.
constexpr rlim_t kReservedDescriptors = 32;
// A connection that has not sent its first request yet is left alone by a
// shutdown for this long, as it is probably about to.
constexpr auto kNewConnGrace = 5s;
constexpr auto kAcceptBackoffMin = 5ms;
constexpr auto kAcceptBackoffMax = 1000ms;
// Like the other lines a client can cause, the cap warning is throttled.
constexpr int kCapWarningsPerSecond = 5;
constexpr int kCapWarningsBurst = 10;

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

void setSocketOptions(tcp::socket& s) {
  error_code ignored;
  s.set_option(tcp::no_delay(true), ignored);
  s.set_option(net::socket_base::keep_alive(true), ignored);
  s.set_option(net::socket_base::send_buffer_size(kSendBuffer), ignored);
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

}  // namespace

Listener::Listener(std::string address, std::shared_ptr<Router> router, ServerLimits limits,
                   ServerSecurity security)
    : address_(std::move(address)),
      router_(std::move(router)),
      limits_(limits),
      security_(std::make_shared<const ServerSecurity>(std::move(security))),
      workers_(kWorkers, limits.maxConnections),
      checkers_(kCheckers, kChecksPerClient) {}

Listener::~Listener() {
  // A worker stuck in a hung file system keeps only what it shares; its
  // reply, if it ever comes, finds the outbox closed.
  workers_.Stop();
  checkers_.Stop();
  outbox_->Close();
  for (auto& s : all()) s->Close();
  sessions_.clear();
}

void Listener::AdoptListener(int fd) {
  std::lock_guard lock(mu_);
  listenFd_ = fd;
}

void Listener::SetSecurity(ServerSecurity security) {
  auto next = std::make_shared<const ServerSecurity>(std::move(security));
  std::lock_guard lock(securityMu_);
  security_ = std::move(next);
}

std::shared_ptr<const ServerSecurity> Listener::Security() const {
  std::lock_guard lock(securityMu_);
  return security_;
}

std::vector<std::shared_ptr<Connection>> Listener::all() const {
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(sessions_.size());
  for (const auto& [ptr, s] : sessions_) out.push_back(s);
  return out;
}

void Listener::Remove(Connection* c) { sessions_.erase(c); }

kestrine::Error Listener::ListenAndServe() {
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::kEnded || shuttingDown_) return ErrServerClosed;
    if (phase_ == Phase::kRunning) return kestrine::Error::New("http: Server already serving");
    if (listenFd_ >= 0) {
      if (auto err = adopt()) return err;
    } else {
      auto addr = ResolveListenAddress(address_);
      if (!addr) return addr.error();
      if (auto err = listen(*addr)) return err;
    }
    phase_ = Phase::kRunning;
  }
  workers_.Start();
  checkers_.Start();
  net::post(io_, [this] { doAccept(); });
  io_.run();
  // Stopped by a shutdown, which is seen through here, on this thread, or
  // by a broken listener, which cuts what is left.
  kestrine::Error shutdownResult;
  if (drainBy_) {
    shutdownResult = drain(*drainBy_);
  } else {
    shuttingDown_ = true;
    io_.restart();
    for (auto& s : all()) s->Close();
    io_.poll();
    outbox_->Close();
  }
  kestrine::Error result = acceptError_ ? std::exchange(acceptError_, kestrine::Error()) : ErrServerClosed;
  // The last touch of this object: a Shutdown caller may free it as soon
  // as it is told.
  ended(shutdownResult);
  return result;
}

kestrine::Error Listener::listen(const ListenAddress& addr) {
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
    if (ec) return kestrine::Error::New(fmt::format("listen tcp {}: {}", addr.text, ErrorText(ec)));
    acceptor_.open(ep.protocol(), ec);
  }
  if (ec) return kestrine::Error::New(fmt::format("listen tcp {}: socket: {}", addr.text, ErrorText(ec)));
  error_code ignored;
  if (anyV6) acceptor_.set_option(net::ip::v6_only(false), ignored);
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ignored);
  auto failWith = [&](std::string_view op) {
    std::string text = fmt::format("listen tcp {}: {}: {}", addr.text, op, ErrorText(ec));
    acceptor_.close(ignored);
    return kestrine::Error::New(std::move(text));
  };
  acceptor_.bind(ep, ec);
  if (ec) return failWith("bind");
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failWith("listen");
  bound();
  if (addr.ip.empty()) boundText_ = fmt::format(":{}", port_.load());
  return {};
}

// A socket that is already listening, handed over at start.
kestrine::Error Listener::adopt() {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return kestrine::Error::New(fmt::format("listen fd {}: getsockname: {}", listenFd_,
                                            util::LowerFirst(std::strerror(errno))));
  }
  // What the service manager hands over must be what we would have made:
  // a listening TCP socket, not a datagram or local one.
  int type = 0;
  int listening = 0;
  socklen_t optLen = sizeof type;
  const bool stream = ::getsockopt(listenFd_, SOL_SOCKET, SO_TYPE, &type, &optLen) == 0 && type == SOCK_STREAM;
  optLen = sizeof listening;
  const bool accepts = ::getsockopt(listenFd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening != 0;
  if ((ss.ss_family != AF_INET && ss.ss_family != AF_INET6) || !stream || !accepts) {
    return kestrine::Error::New(fmt::format("listen fd {}: not a listening TCP socket", listenFd_));
  }
  error_code ec;
  acceptor_.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listenFd_, ec);
  if (ec) return kestrine::Error::New(fmt::format("listen fd {}: {}", listenFd_, ErrorText(ec)));
  bound();
  return {};
}

void Listener::bound() {
  error_code ec;
  auto local = acceptor_.local_endpoint(ec);
  port_ = local.port();
  boundText_ = EndpointText(local);
  maxConns_ = connectionCap(limits_.maxConnections);
}

void Listener::doAccept() {
  acceptor_.async_accept(io_, [this](error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void Listener::onAccept(error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    if (!temporaryAcceptError(ec)) {
      fail(kestrine::Error::New(fmt::format("accept tcp {}: accept4: {}", boundText_, ErrorText(ec))));
      error_code ignored;
      acceptor_.close(ignored);
      return;
    }
    // Out of descriptors and the like: pause instead of spinning on the error.
    acceptBackoff_ = acceptBackoff_ == Clock::duration::zero()
                         ? Clock::duration(kAcceptBackoffMin)
                         : std::min<Clock::duration>(acceptBackoff_ * 2, kAcceptBackoffMax);
    logging::Errorf("http: Accept error: {}; retrying in {}", ErrorText(ec),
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
    // Every connection is being served: the newcomer is turned away, not queued.
    error_code ignored;
    socket.close(ignored);
  } else {
    setSocketOptions(socket);
    auto session = NewSession(*this, std::move(socket));
    sessions_.emplace(session.get(), session);
    session->Start();
  }
  if (sessions_.size() < maxConns_ * 9 / 10) atCap_ = false;
  doAccept();
}

// At the connection cap the connection doing the least for its client
// makes room (EvictsBefore): an idle or stalled one, else the oldest
// request still being answered, so a newcomer is always served.
void Listener::makeRoom() {
  if (!atCap_) {
    atCap_ = true;
    static util::Throttle throttle(kCapWarningsPerSecond, kCapWarningsBurst);
    std::int64_t skipped = 0;
    if (throttle.Allow(skipped)) {
      logging::Warnf("http: {} connections open, the most allowed; closing the one doing the least for its client to make room{}",
                     maxConns_, util::Throttle::Skipped(skipped));
    }
  }
  Connection* first = nullptr;
  for (const auto& [ptr, s] : sessions_) {
    if (Evictable(s->State()) && (first == nullptr || EvictsBefore(s->Doing(), first->Doing()))) first = ptr;
  }
  if (first != nullptr) first->Close();
}

void Listener::fail(kestrine::Error err) {
  acceptError_ = std::move(err);
  io_.stop();
}

void Listener::beginShutdown() {
  error_code ignored;
  acceptor_.close(ignored);
  acceptDelay_.cancel();
  for (auto& s : all()) {
    if (s->State() == ConnState::kIdle) s->Close();
  }
  closeStale(Clock::now());
}

// A connection that has sent nothing since its grace ran out.
void Listener::closeStale(Clock::time_point now) {
  for (auto& s : all()) {
    if (s->State() == ConnState::kNew && now - s->Born() >= kNewConnGrace) s->Close();
  }
}

bool Listener::busy(Clock::time_point now) const {
  for (const auto& [ptr, s] : sessions_) {
    switch (s->State()) {
      case ConnState::kReading:
      case ConnState::kActive:
      case ConnState::kWriting:
        return true;
      case ConnState::kNew:
        if (now - s->Born() < kNewConnGrace) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

kestrine::Error Listener::Shutdown(util::Duration timeout) {
  const auto deadline = Clock::now() + std::chrono::nanoseconds(std::max<std::int64_t>(timeout.ns, 0));
  std::future<kestrine::Error> done;
  {
    std::lock_guard lock(mu_);
    shuttingDown_ = true;
    if (phase_ != Phase::kRunning) return {};  // never served, or already over: nothing to see to
    done = shutdownWaiters_.emplace_back().get_future();
  }
  // The loop stays on its thread: it is asked to stop accepting and see
  // the connections to their end, and says when it has.
  net::post(io_, [this, deadline] {
    if (drainBy_) return;  // another Shutdown asked first
    drainBy_ = deadline;
    io_.stop();
  });
  return done.get();
}

// On the loop's thread, once the loop has stopped for a shutdown: closes the
// acceptor and the idle connections, and runs on until the active ones have
// been answered or the deadline has passed.
kestrine::Error Listener::drain(Clock::time_point deadline) {
  io_.restart();
  beginShutdown();
  io_.poll();
  // Idle connections that a reply just ended close on their own, as
  // ShuttingDown tells them.
  while (busy(Clock::now()) && Clock::now() < deadline) {
    io_.run_one_until(deadline);
    closeStale(Clock::now());
  }
  kestrine::Error result;
  if (busy(Clock::now())) {
    // What is still open at the deadline is cut now, so that its clients
    // see the end at once, and work waiting for them is dropped.
    for (auto& s : all()) s->Close();
    result = ErrDeadlineExceeded;
  }
  io_.poll();
  outbox_->Close();
  return result;
}

void Listener::ended(const kestrine::Error& shutdownResult) {
  std::vector<std::promise<kestrine::Error>> waiters;
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::kEnded;
    waiters.swap(shutdownWaiters_);
  }
  for (auto& w : waiters) w.set_value(shutdownResult);
}

}  // namespace kestrine::http
