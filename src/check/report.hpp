#pragma once

// What kestrine-check found: each finding with its file and line, and the
// exit status they add up to.

#include <string>
#include <vector>

namespace kestrine::check {

enum class Severity { Warning, Error };

struct Finding {
  Severity severity = Severity::Warning;
  std::string file;
  int line = 0;  // 0 when the finding is about the file as a whole
  std::string message;
};

class Report {
 public:
  // A finding already made (the same file, line and text) is not repeated:
  // one file may be checked as the volume list and as the configuration.
  void Add(Finding finding);
  void Warn(const std::string& file, int line, std::string message) {
    Add({Severity::Warning, file, line, std::move(message)});
  }
  void Refuse(const std::string& file, int line, std::string message) {
    Add({Severity::Error, file, line, std::move(message)});
  }

  const std::vector<Finding>& Findings() const { return findings_; }

  // 0: nothing found; 1: warnings only (the service would take the files);
  // 2: the service would refuse them.
  int ExitStatus() const;

  // One line per finding, "file:line: error: message", in the order found.
  std::string Render() const;

 private:
  std::vector<Finding> findings_;
};

}  // namespace kestrine::check
