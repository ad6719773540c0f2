#include "util/duration.hpp"

namespace kestrine::util {
std::string FormatDuration(Duration d) { return std::to_string(d.ns) + "ns"; }
Result<Duration> ParseDuration(std::string_view) { return Error::New("not implemented"); }
}  // namespace kestrine::util
