#pragma once

// Credential checks (bcrypt, tens of milliseconds each) on threads of their
// own, shared fairly by client: each client may have a few checks queued,
// and the next check to run is that of the client with the fewest refused
// credentials lately. A client that keeps guessing thus waits behind
// everyone else, and one whose credentials pass is never behind a guesser.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrine::http {

class CheckQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // A refused credential counts against its client for about this long
  // (the half life of its weight).
  static constexpr Clock::duration kMemory = std::chrono::seconds(10);
  // Runs one check; true when it refused the credential.
  using Check = std::function<bool()>;

  // `threads` threads once started; at most `perClient` checks of one
  // client wait for one.
  CheckQueue(std::size_t threads, std::size_t perClient);
  // Stops the queue if Stop has not run yet.
  ~CheckQueue();
  CheckQueue(const CheckQueue&) = delete;
  CheckQueue& operator=(const CheckQueue&) = delete;

  // Starts the threads; later calls do nothing.
  void Start();

  // Queues a check of `client` (see ClientOf). Returns its ticket (never
  // 0), or 0 when that client has its share queued already or the queue
  // stopped: the task is then dropped.
  std::uint64_t Submit(std::string_view client, Check check);

  // Takes back a check that has not started; false when it has (or is unknown).
  bool Withdraw(std::uint64_t ticket);

  // Stops the threads and drops queued checks; a running one is not
  // waited for.
  void Stop();

  std::size_t Queued() const;

  // Runs the next check on the calling thread, as a thread of the queue
  // would; false when none waits. For tests, without Start.
  bool RunOne();

 private:
  struct State;
  static void run(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

// Whom a check counts against, from the client's address as text: the
// address itself for IPv4 (an IPv4-mapped IPv6 address counts as IPv4),
// and the /64 network for IPv6, which one host commonly has whole.
std::string ClientOf(std::string_view address);

}  // namespace kestrine::http
