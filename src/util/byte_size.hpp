#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::util {

// Parses a human byte size: a decimal number (commas ignored) and an optional
// unit, decimal ("kb", "mb", ...) or binary ("kib", "mib", ...), in any case:
// "10MB" is 10000000, "10MiB" 10485760, "1.5KiB" 1536. Errors:
// `strconv.ParseFloat: parsing "<number>": invalid syntax` (or "value out of
// range"), "unhandled size name: <unit>" and "too large: <input>".
Result<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace kestrine::util
