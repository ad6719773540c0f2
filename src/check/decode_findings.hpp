#pragma once

// The decoder's messages split into one finding per problem, each on its
// line: "yaml: unmarshal errors:\n  line 7: cannot unmarshal ..." gives one
// per mismatch, "yaml: line 3: did not find expected key" one.

#include <string>
#include <string_view>
#include <vector>

namespace kestrine::check {

struct Problem {
  int line = 0;  // 0 when the message names none
  std::string text;
};

std::vector<Problem> SplitDecodeError(std::string_view message);

// "line 7: rest" -> {7, "rest"}; any other text whole, without a line.
Problem LeadingLine(std::string_view text);

}  // namespace kestrine::check
