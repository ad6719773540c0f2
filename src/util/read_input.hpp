#pragma once

// Files that configure the service (the configuration file, the volume
// list, argument files) are read whole, so each is bounded: anything but a
// directory is read, up to 16 MiB. /dev/null reads as empty, /dev/zero
// stops at the bound, and a pipe ("-c <(...)") is read like a file.

#include <cstddef>
#include <string>

namespace kestrine::util {

inline constexpr std::size_t kMaxInputBytes = std::size_t{16} << 20;

// Not errno values; InputErrorText words them.
inline constexpr int kInputTooLarge = -3;
inline constexpr int kNotRegularFile = -4;

// Opens `path` for reading: 0 with `fd` set, or an error. A directory
// (EISDIR) is refused: see IsRefusedKind.
int OpenInput(const std::string& path, int& fd);

// As OpenInput, but without waiting for a writer or a device, and only a
// regular file is kept (else kNotRegularFile): what a running service reads
// again must never hold the thread reading it.
int OpenRegularInput(const std::string& path, int& fd);

// Whether an error of OpenInput refuses what the path holds (a directory),
// rather than failing to open it; callers word it as a read error, as
// reading a directory has always failed.
bool IsRefusedKind(int err);

// Reads `fd` to its end into `out`; kInputTooLarge once `out` would pass `limit`.
int ReadInput(int fd, std::string& out, std::size_t limit = kMaxInputBytes);

// The system's text for an errno value, or the text of the codes above.
std::string InputErrorText(int err);

}  // namespace kestrine::util
