#pragma once

// Counts the heap allocations of a binary, and their bytes: include this in exactly one of
// its files, since it replaces the global operator new and delete. Under
// AddressSanitizer or ThreadSanitizer, which keep their own, nothing is
// replaced and the count stays 0 (KESTRINE_COUNTS_ALLOCATIONS is then 0).

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kestrine::support {
inline std::atomic<long> allocations{0};
inline std::atomic<long> allocatedBytes{0};
}  // namespace kestrine::support

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRINE_COUNTS_ALLOCATIONS 0
#else
#define KESTRINE_COUNTS_ALLOCATIONS 1
// Not inlined, so the compiler does not pair malloc/free against new/delete
// at call sites and warn about a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t n) {
  kestrine::support::allocations.fetch_add(1, std::memory_order_relaxed);
  kestrine::support::allocatedBytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
