/*
 * Turns a decoder message into separate findings, choosing by its prefix. A list of mismatches is
 * cut at newlines, another yaml message becomes one finding, and any other text stays whole
 * without a line. SplitDecodeError picks the case, and LeadingLine takes the line number off each
 * piece.
 */
#include "check/decode_findings.hpp"

#include <charconv>

namespace kestrine::check {

namespace {

constexpr std::string_view kYaml = "yaml: ";
constexpr std::string_view kUnmarshal = "yaml: unmarshal errors:";

}  // namespace

Problem LeadingLine(std::string_view text) {
  constexpr std::string_view kLine = "line ";
  if (text.substr(0, kLine.size()) == kLine) {
    std::string_view rest = text.substr(kLine.size());
    int line = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), line);
    std::string_view after(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
    if (ec == std::errc() && line > 0 && after.substr(0, 2) == ": ") return {line, std::string(after.substr(2))};
  }
  return {0, std::string(text)};
}

std::vector<Problem> SplitDecodeError(std::string_view message) {
  std::vector<Problem> out;
  // Tested before kYaml, which is a prefix of this text and would match it too.
  if (message.substr(0, kUnmarshal.size()) == kUnmarshal) {
    std::string_view rest = message.substr(kUnmarshal.size());
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of("\n ");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::size_t end = rest.find('\n');
      out.push_back(LeadingLine(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end);
    }
    return out;
  }
  if (message.substr(0, kYaml.size()) == kYaml) {
    Problem p = LeadingLine(message.substr(kYaml.size()));
    // Without a line the prefix says where the message comes from.
    if (p.line == 0) p.text = std::string(message);
    out.push_back(std::move(p));
    return out;
  }
  out.push_back({0, std::string(message)});
  return out;
}

}  // namespace kestrine::check
