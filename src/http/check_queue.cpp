#include "http/check_queue.hpp"

#include <arpa/inet.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "logging/log.hpp"

namespace kestrine::http {

namespace {

// A client with nothing queued is forgotten once its weight falls below
// this: its next check is then as welcome as a newcomer's.
constexpr double kForgotten = 0.25;

}  // namespace

// Shared with the threads, so a detached thread never outlives what it reads.
struct CheckQueue::State {
  struct Client {
    double weight = 0;          // credentials refused, halved every kMemory
    Clock::time_point weighed;  // when `weight` was last brought up to date
    std::deque<std::pair<std::uint64_t, Check>> queued;
  };

  std::size_t threadCount;
  std::size_t perClient;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<std::string, Client> clients;
  std::size_t queued = 0;
  std::uint64_t nextTicket = 1;
  bool started = false;
  bool stopped = false;

  static double decayed(const Client& c, Clock::time_point now) {
    const double halves = std::chrono::duration<double>(now - c.weighed) / std::chrono::duration<double>(kMemory);
    return halves <= 0 ? c.weight : c.weight * std::exp2(-halves);
  }

  // The check to run next and its client, with the lock held: the lightest
  // client's oldest, the oldest of all between equals. Forgets idle clients
  // whose weight has faded.
  std::pair<Check, std::string> take(Clock::time_point now) {
    std::string name;
    Client* best = nullptr;
    double bestWeight = 0;
    for (auto it = clients.begin(); it != clients.end();) {
      Client& c = it->second;
      const double w = decayed(c, now);
      if (c.queued.empty()) {
        it = w < kForgotten ? clients.erase(it) : std::next(it);
        continue;
      }
      if (best == nullptr || w < bestWeight ||
          (w == bestWeight && c.queued.front().first < best->queued.front().first)) {
        best = &c;
        bestWeight = w;
        name = it->first;
      }
      ++it;
    }
    if (best == nullptr) return {};
    Check check = std::move(best->queued.front().second);
    best->queued.pop_front();
    --queued;
    return {std::move(check), std::move(name)};
  }

  // With the lock held.
  void refused(const std::string& name, Clock::time_point now) {
    Client& c = clients[name];
    c.weight = decayed(c, now) + 1;
    c.weighed = now;
  }

  // Runs a check taken, without the lock, and weighs its outcome.
  void run(std::unique_lock<std::mutex>& lock, std::pair<Check, std::string> taken) {
    lock.unlock();
    bool refusal = false;
    try {
      refusal = taken.first();
    } catch (const std::exception& e) {
      logging::Errorf("http: credential check failed: {}", e.what());
    } catch (...) {
      logging::Errorf("http: credential check failed");
    }
    taken.first = nullptr;  // release what it holds before taking the lock
    lock.lock();
    if (refusal) refused(taken.second, Clock::now());
  }
};

CheckQueue::CheckQueue(std::size_t threads, std::size_t perClient) : state_(std::make_shared<State>()) {
  state_->threadCount = threads == 0 ? 1 : threads;
  state_->perClient = perClient == 0 ? 1 : perClient;
}

CheckQueue::~CheckQueue() { Stop(); }

void CheckQueue::Start() {
  std::lock_guard lock(state_->mu);
  if (state_->started || state_->stopped) return;
  state_->started = true;
  // Detached: a check never hangs, but the process must not wait for one
  // to stop.
  for (std::size_t i = 0; i < state_->threadCount; ++i) std::thread([s = state_] { run(s); }).detach();
}

std::uint64_t CheckQueue::Submit(std::string_view client, Check check) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return 0;
    State::Client& c = state_->clients[std::string(client)];
    if (c.queued.size() >= state_->perClient) return 0;
    ticket = state_->nextTicket++;
    c.queued.emplace_back(ticket, std::move(check));
    ++state_->queued;
  }
  state_->cv.notify_one();
  return ticket;
}

bool CheckQueue::Withdraw(std::uint64_t ticket) {
  Check dropped;  // destroyed outside the lock
  std::lock_guard lock(state_->mu);
  for (auto& [name, c] : state_->clients) {
    for (auto it = c.queued.begin(); it != c.queued.end(); ++it) {
      if (it->first == ticket) {
        dropped = std::move(it->second);
        c.queued.erase(it);
        --state_->queued;
        return true;
      }
    }
  }
  return false;
}

void CheckQueue::Stop() {
  std::unordered_map<std::string, State::Client> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    dropped.swap(state_->clients);
    state_->queued = 0;
  }
  state_->cv.notify_all();
}

std::size_t CheckQueue::Queued() const {
  std::lock_guard lock(state_->mu);
  return state_->queued;
}

bool CheckQueue::RunOne() {
  std::unique_lock lock(state_->mu);
  auto taken = state_->take(Clock::now());
  if (!taken.first) return false;
  state_->run(lock, std::move(taken));
  return true;
}

void CheckQueue::run(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stopped || s->queued > 0; });
    if (s->stopped) return;
    auto taken = s->take(Clock::now());
    if (taken.first) s->run(lock, std::move(taken));
  }
}

std::string ClientOf(std::string_view address) {
  const std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf) != nullptr) return buf;
    return text;
  }
  std::memset(&v6.s6_addr[8], 0, 8);
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &v6, buf, sizeof buf) == nullptr) return text;
  return std::string(buf) + "/64";
}

}  // namespace kestrine::http
