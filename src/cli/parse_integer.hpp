#pragma once

// Integer option values, read the way a floating-point number is written.

#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace kestrine::cli {

// Reads a decimal floating-point number (optional sign, fraction and
// exponent) and truncates it toward zero; values past the int64 range are
// clamped to its ends, so "100", "1e2" and "100.9" all give 100. Errors:
// `strconv.ParseFloat: parsing "<text>": invalid syntax` and
// `... value out of range` for a number too large for a double.
Result<std::int64_t> ParseInteger(std::string_view text);

}  // namespace kestrine::cli
