#include "logging/standard_output.hpp"

#include <cstdio>

namespace kestrine::logging {

namespace {

std::mutex mu;
bool lineOpen = false;  // guarded by mu

}  // namespace

void WriteStandardOutput(std::string_view text) {
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!text.empty()) lineOpen = text.back() != '\n';
}

StandardOutputEntry::StandardOutputEntry(std::string_view entry) : lock_(mu), bytes_(entry) {
  if (lineOpen && !entry.empty()) {
    joined_.reserve(entry.size() + 1);
    joined_ += '\n';
    joined_ += entry;
    bytes_ = joined_;
  }
  // Entries end with their own line end.
  lineOpen = false;
}

}  // namespace kestrine::logging
