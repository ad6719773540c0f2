#pragma once

// The kernel's send buffer of a connection (the kernel doubles the figure
// asked). It starts small, so that a client that never reads holds little,
// and grows for a reply that does not fit: the rest of such a reply waits on
// the client's acknowledgements, which a client delays while it has less than
// two segments to acknowledge, so a large reply trickled out a buffer's worth
// per delay. It grows to kMaxSendBuffer at most: 100 clients that never read
// hold at most 64 MiB of the host's memory in all.

#include <cstddef>

namespace kestrine::http {

inline constexpr int kSendBuffer = 32 * 1024;
inline constexpr int kMaxSendBuffer = 320 * 1024;

// Asks for a send buffer on socket `fd` that holds `bytes` at once, within
// the bounds above, unless it has one; a reply that fits the starting size
// costs no call.
void FitSendBuffer(int fd, std::size_t bytes);

}  // namespace kestrine::http
