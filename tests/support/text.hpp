#pragma once

// Searching test output.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::support {

bool Contains(const std::string& haystack, const std::string& needle);
// True when each needle occurs in `text` after the previous one.
bool InOrder(const std::string& text, const std::vector<std::string>& needles);
// Number of (possibly overlapping) occurrences of `needle` in `text`.
std::size_t Count(const std::string& text, const std::string& needle);
// The lines of `text`, each without its '\n'; a last line without one counts.
std::vector<std::string> Lines(const std::string& text);
// The value of an Authorization header for basic auth: "Basic " and the
// base64 of "user:password".
std::string BasicCredential(std::string_view userColonPassword);

}  // namespace kestrine::support
