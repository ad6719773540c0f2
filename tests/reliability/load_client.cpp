/*
 * Drives a fixed set of loopback connections from one thread with a single epoll loop and tallies
 * what happens to each exchange. Every slot connects, sends the request, reads until a whole
 * response parses, has it checked, and then sends again on the same socket. Small lambdas inside
 * RunLoad make the state changes, sharing the slots, the epoll descriptor and the report. Once the
 * time is up or the caller's flag is set, no new request starts, and responses in flight get until
 * the drain deadline. The report methods work on the collected samples.
 */
#include "reliability/load_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace kestrine::reliability {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxProblems = 8;

// A slot goes from kConnecting to kSending, then alternates with kReading. kDone marks a slot
// without a socket, and the loop ends when all slots are there.
enum class State { kConnecting, kSending, kReading, kDone };

struct Conn {
  int fd = -1;
  State state = State::kDone;
  std::size_t sent = 0;
  // Bytes received but not yet parsed; being non-empty is what tells a cut response from a quiet
  // close.
  std::string in;
  Clock::time_point started;
};

// Starts a non-blocking connect, so a returned descriptor may still be connecting. EINPROGRESS
// counts as success here; the real outcome is read from SO_ERROR once the socket turns writable.
int openSocket(int port, bool& failed) {
  failed = false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failed = true;
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    failed = true;
    return -1;
  }
  return fd;
}

}  // namespace

// Picks the sample at the truncated rank p/100 * (n - 1). With 10 samples, p=99 gives 8.91, so
// index 8, the ninth smallest, while p=100 gives index 9, the maximum. It works on a copy because
// nth_element reorders its input.
double LoadReport::LatencyMs(double p) const {
  if (latencyUs.empty()) return 0;
  std::vector<std::uint32_t> sorted = latencyUs;
  size_t idx = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(idx), sorted.end());
  return sorted[idx] / 1000.0;
}

std::string LoadReport::Summary() const {
  std::ostringstream s;
  s << "good=" << good << " bad=" << bad << " cut=" << cut << " closed_between=" << closedBetween
    << " connect_failures=" << connectFailures << " unfinished=" << unfinished << " peak_connections=" << peakConnections
    << " seconds=" << seconds << " rate=" << (seconds > 0 ? static_cast<double>(good) / seconds : 0)
    << "/s latency_ms p50=" << LatencyMs(50) << " p99=" << LatencyMs(99) << " max=" << LatencyMs(100);
  for (const auto& p : problems) s << "\n  problem: " << p;
  return s.str();
}

LoadReport RunLoad(const LoadSpec& plan, const std::atomic<bool>* stop) {
  LoadReport report;
  const auto begin = Clock::now();
  const auto end = begin + plan.duration;
  // Never resized, so the indexes kept in epoll and the references to slots stay valid for the
  // whole run.
  std::vector<Conn> conns(static_cast<size_t>(plan.connections));
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  int established = 0;

  auto problem = [&](std::string text) {
    if (report.problems.size() < kMaxProblems) report.problems.push_back(std::move(text));
  };
  auto watch = [&](size_t i, uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = i;
    ::epoll_ctl(ep, op, conns[i].fd, &ev);
  };
  // Resetting the slot makes a second call harmless, as fd is then -1. A socket still connecting
  // was never added to established, so it is not subtracted.
  auto finish = [&](size_t i) {
    Conn& c = conns[i];
    if (c.fd >= 0) {
      ::close(c.fd);  // also leaves the epoll set
      if (c.state != State::kConnecting) --established;
    }
    c = Conn();
  };
  auto ending = [&] { return Clock::now() >= end || (stop != nullptr && stop->load()); };
  // A connect that fails at once leaves the slot in kDone, and it is not tried again.
  auto open = [&](size_t i) {
    bool failed = false;
    Conn& c = conns[i];
    c = Conn();
    c.fd = openSocket(plan.port, failed);
    if (failed) {
      ++report.connectFailures;
      return;
    }
    c.state = State::kConnecting;
    watch(i, EPOLLOUT, EPOLL_CTL_ADD);
  };
  // Sends nothing itself: it asks for writability and lets the loop send. The clock starts here,
  // so latency includes the time to send.
  auto startRequest = [&](size_t i) {
    Conn& c = conns[i];
    c.state = State::kSending;
    c.sent = 0;
    c.started = Clock::now();
    watch(i, EPOLLOUT, EPOLL_CTL_MOD);
  };
  // The server ended the connection (or it broke) before the next request.
  auto lost = [&](size_t i, const char* how) {
    Conn& c = conns[i];
    // Only bytes already received make this a cut. A close with an empty buffer counts as
    // closedBetween, even if the request had gone out.
    if (!c.in.empty()) {
      ++report.cut;
      problem(std::string("connection ") + how + " inside a response after " + std::to_string(c.in.size()) + " bytes");
    } else {
      ++report.closedBetween;
    }
    finish(i);
    if (plan.reconnect && !ending()) open(i);
  };

  for (size_t i = 0; i < conns.size(); ++i) open(i);

  std::vector<epoll_event> events(256);
  std::string scratch(64 * 1024, '\0');
  for (;;) {
    bool anyLive = std::any_of(conns.begin(), conns.end(), [](const Conn& c) { return c.state != State::kDone; });
    if (!anyLive) break;
    // Counted from the planned end, also after an early stop: 15 s with a 3 s drain gives 18 s
    // from the start.
    if (Clock::now() >= end + plan.drain) {
      for (size_t i = 0; i < conns.size(); ++i) {
        // Must come before finish, which resets the state.
        if (conns[i].state == State::kSending || conns[i].state == State::kReading) ++report.unfinished;
        finish(i);
      }
      break;
    }
    if (ending()) {
      // Idle connections end now; those waiting for a response finish it first.
      for (size_t i = 0; i < conns.size(); ++i) {
        if (conns[i].state == State::kConnecting) finish(i);
      }
    }
    // The 20 ms timeout lets the loop notice the stop flag and the deadlines when no socket has
    // events.
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 20);
    for (int k = 0; k < n; ++k) {
      size_t i = events[static_cast<size_t>(k)].data.u64;
      Conn& c = conns[i];
      if (c.state == State::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          ++report.connectFailures;
          finish(i);
          continue;
        }
        ++established;
        report.peakConnections = std::max(report.peakConnections, established);
        if (ending()) {
          finish(i);
          continue;
        }
        startRequest(i);
        continue;
      }
      if (c.state == State::kSending) {
        ssize_t w = ::send(c.fd, plan.request.data() + c.sent, plan.request.size() - c.sent, MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN) {
          lost(i, "broke");
          continue;
        }
        // A send may take only part of the request; sent remembers where the next writable event
        // continues.
        if (w > 0) c.sent += static_cast<size_t>(w);
        if (c.sent == plan.request.size()) {
          c.state = State::kReading;
          watch(i, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
        }
        continue;
      }
      if (c.state != State::kReading) continue;
      bool eof = false;
      bool broke = false;
      // Reads until the socket has no more, the peer closes or an error occurs, so data that
      // arrived before a close is still parsed below.
      for (;;) {
        ssize_t r = ::recv(c.fd, scratch.data(), scratch.size(), 0);
        if (r > 0) {
          c.in.append(scratch.data(), static_cast<size_t>(r));
          continue;
        }
        if (r == 0) eof = true;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) broke = true;
        break;
      }
      bool closed = false;
      while (!c.in.empty() && !closed) {
        Response resp;
        std::string error;
        long used = ParseResponse(c.in, eof || broke, resp, error);
        // Zero means the response is still incomplete: the bytes stay in the buffer for the next
        // read, or for lost if the connection has ended.
        if (used == 0) break;
        if (used < 0) {
          ++report.bad;
          problem("malformed response: " + error);
          finish(i);
          if (plan.reconnect && !ending()) open(i);
          closed = true;
          break;
        }
        c.in.erase(0, static_cast<size_t>(used));
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.started).count();
        // Clamped to fit 32 bits, which hold about 4295 seconds in microseconds.
        report.latencyUs.push_back(static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX)));
        std::string verdict = plan.check ? plan.check(resp) : std::string();
        if (verdict.empty()) {
          ++report.good;
        } else {
          ++report.bad;
          problem(verdict);
        }
        bool serverCloses = strcasecmp(resp.Header("Connection").c_str(), "close") == 0;
        if (serverCloses || ending()) {
          finish(i);
          if (serverCloses && plan.reconnect && !ending()) open(i);
          closed = true;
          break;
        }
        startRequest(i);
        break;  // one request in flight per connection
      }
      // After a complete response the state is already kSending, so an end of stream seen along
      // with it is not counted here but surfaces on a later send or read.
      if (!closed && conns[i].state == State::kReading && (eof || broke)) lost(i, eof ? "closed" : "broke");
    }
  }
  ::close(ep);
  // Includes the drain time, so the rate in the summary is spread over that too.
  report.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return report;
}

}  // namespace kestrine::reliability
