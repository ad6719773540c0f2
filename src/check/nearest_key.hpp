#pragma once

// The known key a mistyped one most likely meant: "mountpoint" ->
// "mount_point", "volume_detail" -> "volume_details", "metricspath" ->
// "metricsPath".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::check {

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into
// `b`, case ignored.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The closest of `known` to `key`, or "" when none is close enough to be a
// likely typo (about a third of the key's letters changed).
std::string NearestKey(std::string_view key, const std::vector<std::string>& known);

}  // namespace kestrine::check
