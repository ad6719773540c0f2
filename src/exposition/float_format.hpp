#pragma once

// Numbers as the text exposition writes them.

#include <cstddef>
#include <string>

namespace kestrine::exposition {

// Room that FormatFloat needs at most.
inline constexpr std::size_t kFloatChars = 32;

// Writes `v` into `buf` (kFloatChars long) and returns the length: the
// shortest digits that read back to the same double, in exponent form with a
// sign and two or more exponent digits from 1e+06 up and below 1e-04;
// "NaN", "+Inf", "-Inf"; zero of either sign as "0".
std::size_t FormatFloat(double v, char* buf);

void AppendFloat(std::string& out, double v);

}  // namespace kestrine::exposition
