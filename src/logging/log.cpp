/*
 * Keeps the process-wide level in an atomic and passes emitted entries to the standard logger.
 */
#include "logging/log.hpp"

#include "logging/logger.hpp"

namespace kestrine::logging {

namespace detail {
std::atomic<int> currentLevel{static_cast<int>(Level::Info)};
}  // namespace detail

void SetLevel(Level level) {
  detail::currentLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level GetLevel() {
  return static_cast<Level>(detail::currentLevel.load(std::memory_order_relaxed));
}

void Emit(Level level, const std::source_location& where, std::string message, Fields fields) {
  // `fields` is a parameter, so the pointer is good only until this call returns.
  StandardLogger().Write(level, where, message, &fields);
}

}  // namespace kestrine::logging
