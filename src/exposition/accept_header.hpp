#pragma once

// The media ranges of an Accept header.

#include <string_view>
#include <vector>

namespace kestrine::exposition {

struct MediaRange {
  std::string_view type;     // "*" for "*" and "*/*"
  std::string_view subtype;
  double q = 1;              // 1 when absent, 0 when unreadable
  std::string_view params;   // everything after the first ';'

  // The value of parameter `name` (the last one when repeated); empty when absent.
  std::string_view Param(std::string_view name) const;
};

// Parses `header` and orders the ranges from the highest q down; within
// equal q, specific types come before "type/*" and that before "*/*",
// otherwise the header's order is kept. Ranges that are not of the form
// "type/subtype" or "*" are dropped.
std::vector<MediaRange> ParseAccept(std::string_view header);

}  // namespace kestrine::exposition
