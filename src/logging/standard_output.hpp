#pragma once

// Standard output is shared by the service's own texts (the shutdown notice
// has no line end) and, with log_path /dev/stdout, by the log. A log entry
// that would begin after such a text begins on a line of its own, so that
// line-based collectors see whole entries.

#include <mutex>
#include <string>
#include <string_view>

namespace kestrine::logging {

// Writes `text` to standard output as it is (failures ignored) and notes
// whether it left the line open.
void WriteStandardOutput(std::string_view text);

// A log entry on its way to standard output: holds the texts of
// WriteStandardOutput back until it is written, and starts with a line end
// when one of them left the line open.
class StandardOutputEntry {
 public:
  explicit StandardOutputEntry(std::string_view entry);
  StandardOutputEntry(const StandardOutputEntry&) = delete;
  StandardOutputEntry& operator=(const StandardOutputEntry&) = delete;

  std::string_view bytes() const { return bytes_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::string joined_;
  std::string_view bytes_;
};

}  // namespace kestrine::logging
