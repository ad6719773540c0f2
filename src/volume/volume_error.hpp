#pragma once

// Why a volume could not be examined: the `error` label's texts. All of
// them are static, so samples may view them for as long as they like.

#include <span>
#include <string_view>

namespace kestrine::volume {

inline constexpr std::string_view kErrorTimeout = "timeout";
inline constexpr std::string_view kErrorNotMountPoint = "not a mount point";

// The system's text for `err` in lower case ("no such file or directory"),
// the same in every locale; "unknown error" for a number it has no text for.
std::string_view SystemErrorText(int err);

// Every text a failed examination can give, each once.
std::span<const std::string_view> ErrorTexts();

}  // namespace kestrine::volume
