#pragma once

// Whole-file reads and writes for tests.

#include <optional>
#include <string>
#include <string_view>

namespace kestrine::support {

// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);
// Replaces the file's content (creating it).
void WriteFile(const std::string& path, std::string_view content);

}  // namespace kestrine::support
