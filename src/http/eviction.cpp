/*
 * Orders connections for closing by comparing rank first and time second, so time decides only
 * between connections of equal rank.
 */
#include "http/eviction.hpp"

#include <tuple>

namespace kestrine::http {

namespace {

// Lower goes first.
int rank(ConnState state) { return state == ConnState::kActive ? 1 : 0; }

}  // namespace

bool Evictable(ConnState state) { return state != ConnState::kClosed; }

bool EvictsBefore(const Activity& a, const Activity& b) {
  return std::tuple(rank(a.state), a.since) < std::tuple(rank(b.state), b.since);
}

}  // namespace kestrine::http
