/*
 * Gathers findings in the order they come, drops repeats, and turns the rest into printed lines
 * and an exit status.
 */
#include "check/report.hpp"

#include <algorithm>

#include <fmt/core.h>

namespace kestrine::check {

void Report::Add(Finding finding) {
  // Severity counts too: the same text at the same place, once as a warning and once as an error,
  // stays as two findings.
  const bool known = std::any_of(findings_.begin(), findings_.end(), [&](const Finding& f) {
    return f.severity == finding.severity && f.file == finding.file && f.line == finding.line &&
           f.message == finding.message;
  });
  if (!known) findings_.push_back(std::move(finding));
}

int Report::ExitStatus() const {
  int status = 0;
  // The worst finding decides, whatever the order: one error among many warnings gives 2.
  for (const Finding& f : findings_) status = std::max(status, f.severity == Severity::Error ? 2 : 1);
  return status;
}

std::string Report::Render() const {
  std::string out;
  for (const Finding& f : findings_) {
    const char* word = f.severity == Severity::Error ? "error" : "warning";
    // A finding without a file prints no location, even if it has a line.
    if (f.file.empty()) {
      out += fmt::format("{}: {}\n", word, f.message);
    } else if (f.line > 0) {
      out += fmt::format("{}:{}: {}: {}\n", f.file, f.line, word, f.message);
    } else {
      out += fmt::format("{}: {}: {}\n", f.file, word, f.message);
    }
  }
  return out;
}

}  // namespace kestrine::check
