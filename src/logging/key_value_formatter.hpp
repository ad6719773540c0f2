#pragma once

// The short start-up line: "level=info msg=\"...\" name=value" on a pipe or
// file, a coloured and padded form on a terminal.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/entry.hpp"

namespace kestrine::logging {

// True when standard error answers the terminal-attributes query.
bool StderrIsTerminal();

class KeyValueFormatter : public Formatter {
 public:
  using TerminalProbe = std::function<bool()>;

  // `probe` is asked once, when the first entry is rendered.
  explicit KeyValueFormatter(bool timestamps = false, TerminalProbe probe = StderrIsTerminal);

  void Format(const Entry& entry, std::string& out) override;

 private:
  void formatPlain(const Entry& entry, std::string& out);
  void formatTerminal(const Entry& entry, std::string& out);
  // Fields in ascending byte order of their names.
  const std::vector<const Field*>& sortedFields(const Entry& entry);
  // The text form of a field value, in value_.
  const std::string& valueText(const FieldValue& value);

  bool timestamps_;
  TerminalProbe probe_;
  std::optional<bool> terminal_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<const Field*> sorted_;
  std::string value_;
};

}  // namespace kestrine::logging
