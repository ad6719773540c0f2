#pragma once

// The log-file line:
// "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n"

#include <string>
#include <string_view>

#include "logging/entry.hpp"
#include "logging/time_format.hpp"

namespace kestrine::logging {

class LineFormatter : public Formatter {
 public:
  static constexpr std::string_view kTemplate =
      "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

  void Format(const Entry& entry, std::string& out) override;

 private:
  // Fills the template step by step, each step replacing the first
  // occurrence of its placeholder. Used only when an inserted text holds
  // "%extends%", where that order changes the result.
  void formatByTemplate(const Entry& entry, std::string& out);

  Rfc3339Cache time_;
};

}  // namespace kestrine::logging
