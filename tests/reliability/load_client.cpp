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
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxProblems = 8;

enum class State { kConnecting, kSending, kReading, kDone };

struct Conn {
  int fd = -1;
  State state = State::kDone;
  std::size_t sent = 0;
  std::string in;
  Clock::time_point started;
};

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

bool parseHead(const std::string& head, Response& out, std::string& error) {
  std::istringstream in(head);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() < 12 || (line.rfind("HTTP/1.1 ", 0) != 0 && line.rfind("HTTP/1.0 ", 0) != 0) ||
      !std::isdigit(static_cast<unsigned char>(line[9])) || !std::isdigit(static_cast<unsigned char>(line[10])) ||
      !std::isdigit(static_cast<unsigned char>(line[11])) || (line.size() > 12 && line[12] != ' ')) {
    error = "bad status line: " + line.substr(0, 80);
    return false;
  }
  out.status = std::stoi(line.substr(9, 3));
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || line.find(' ') < colon) {
      error = "bad header line: " + line.substr(0, 80);
      return false;
    }
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    out.headers.emplace_back(line.substr(0, colon), value);
  }
  return true;
}

// Decodes a chunked body starting at `pos`; returns the end, 0 when
// incomplete, -1 when malformed.
long decodeChunked(const std::string& data, size_t pos, std::string& body, std::string& error) {
  for (;;) {
    size_t eol = data.find("\r\n", pos);
    if (eol == std::string::npos) return 0;
    char* end = nullptr;
    std::string sizeText = data.substr(pos, eol - pos);
    unsigned long n = std::strtoul(sizeText.c_str(), &end, 16);
    if (sizeText.empty() || (*end != '\0' && *end != ';')) {
      error = "bad chunk size: " + sizeText.substr(0, 40);
      return -1;
    }
    if (n == 0) {
      size_t trailerEnd = data.find("\r\n", eol + 2);
      if (trailerEnd == std::string::npos) return 0;
      return static_cast<long>(trailerEnd + 2);
    }
    if (data.size() < eol + 2 + n + 2) return 0;
    body.append(data, eol + 2, n);
    pos = eol + 2 + n + 2;
  }
}

}  // namespace

std::string Response::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

long ParseResponse(const std::string& data, bool eof, Response& out, std::string& error) {
  size_t headEnd = data.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    if (data.size() > kMaxHead) {
      error = "response head too long";
      return -1;
    }
    return 0;
  }
  out = Response();
  if (!parseHead(data.substr(0, headEnd), out, error)) return -1;
  size_t bodyStart = headEnd + 4;
  if (out.status == 204 || out.status == 304 || out.status / 100 == 1) return static_cast<long>(bodyStart);
  if (strcasecmp(out.Header("Transfer-Encoding").c_str(), "chunked") == 0) {
    return decodeChunked(data, bodyStart, out.body, error);
  }
  std::string length = out.Header("Content-Length");
  if (length.empty()) {
    if (!eof) return 0;
    out.body = data.substr(bodyStart);
    return static_cast<long>(data.size());
  }
  if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 12) {
    error = "bad Content-Length: " + length;
    return -1;
  }
  size_t n = std::stoul(length);
  if (data.size() < bodyStart + n) return 0;
  out.body = data.substr(bodyStart, n);
  return static_cast<long>(bodyStart + n);
}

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
  auto finish = [&](size_t i) {
    Conn& c = conns[i];
    if (c.fd >= 0) {
      ::close(c.fd);  // also leaves the epoll set
      if (c.state != State::kConnecting) --established;
    }
    c = Conn();
  };
  auto ending = [&] { return Clock::now() >= end || (stop != nullptr && stop->load()); };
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
    if (Clock::now() >= end + plan.drain) {
      for (size_t i = 0; i < conns.size(); ++i) {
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
      if (!closed && conns[i].state == State::kReading && (eof || broke)) lost(i, eof ? "closed" : "broke");
    }
  }
  ::close(ep);
  report.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return report;
}

}  // namespace kestrine::reliability
