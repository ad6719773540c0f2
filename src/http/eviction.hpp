#pragma once

// Which connection makes room at the connection cap: a pure function of
// what each one is doing, so the order can be tested without sockets.

#include <chrono>

namespace kestrine::http {

using Clock = std::chrono::steady_clock;

// kNew: connected, nothing sent yet (a TLS one may be in its handshake);
// kIdle: kept alive between requests; kReading: a request's header or body
// is coming; kActive: being answered (on the loop, or by a worker it waits
// for); kWriting: its reply waits for the client to take it; kLinger: its
// last reply went, the rest of its input is drained before the close.
enum class ConnState { kNew, kIdle, kReading, kActive, kWriting, kLinger, kClosed };

// What the cap looks at: the state, and since when the connection has done
// nothing for its client (its connect or handshake, the end of its last
// reply, the start of its header, the last progress of its body or reply).
struct Activity {
  ConnState state = ConnState::kNew;
  Clock::time_point since{};
};

// Whether the connection may be closed to make room.
bool Evictable(ConnState state);

// Whether `a` goes before `b`. Those doing nothing for their client (idle,
// stalled on a header, a body or a reply) go first, the one quiet the
// longest first; then those being answered, the oldest request first, so a
// scrape waiting on a hung call holds its place only while nobody else
// needs it.
bool EvictsBefore(const Activity& a, const Activity& b);

}  // namespace kestrine::http
