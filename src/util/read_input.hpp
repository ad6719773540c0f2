#pragma once

// Files that configure the service (the configuration file, the volume
// list, argument files) are read whole, so each is bounded, and only a
// regular file or a pipe is read at all: a directory fails late and a
// device such as /dev/zero never ends. Pipes stay, for a configuration
// handed over by process substitution ("-c <(...)").

#include <cstddef>
#include <string>

namespace kestrine::util {

inline constexpr std::size_t kMaxInputBytes = std::size_t{16} << 20;

// Not errno values; InputErrorText words them.
inline constexpr int kNotFileOrPipe = -2;
inline constexpr int kInputTooLarge = -3;

// Opens `path` for reading: 0 with `fd` set, or an error. A directory
// (EISDIR) and a device (kNotFileOrPipe) are refused before they are
// opened: see IsRefusedKind.
int OpenInput(const std::string& path, int& fd);

// Whether an error of OpenInput refuses what the path holds, rather than
// failing to open it; callers word it as a read error, as reading a
// directory has always failed.
bool IsRefusedKind(int err);

// Reads `fd` to its end into `out`; kInputTooLarge once `out` would pass `limit`.
int ReadInput(int fd, std::string& out, std::size_t limit = kMaxInputBytes);

// The system's text for an errno value, or the text of the codes above.
std::string InputErrorText(int err);

}  // namespace kestrine::util
