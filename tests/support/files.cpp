/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace kestrine::support {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file gives an empty string, not nullopt.
  return s.str();
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace kestrine::support
