#pragma once

// File-system magic numbers, as statfs reports them in f_type, mapped to the
// text of the `fstype` label.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrine::volume {

struct FsTypeName {
  std::int64_t magic;
  std::string_view name;
};

// Fixed for the life of the process. ext2, ext3 and ext4 share one magic, so
// all three report "ext4".
inline constexpr std::array<FsTypeName, 9> fsTypeNames{{
    {0x01021994, "tmpfs"},
    {0xEF53, "ext4"},
    {0x52654973, "reiserfs"},
    {0x5346544E, "ntfs"},
    {0x58465342, "xfs"},
    {0x9123683E, "btrfs"},
    {0x61756673, "aufs"},
    {0x794C7630, "overlayfs"},
    {0xF15F, "ecryptfs"},
}};

inline constexpr std::string_view kUnknownFsType = "unknown";

// The table is constant-initialised, so there is nothing left to fill; the
// call keeps the table's place as the first step of start-up.
void InitFsTypeNames();

// The label text for a magic number: static text, "unknown" when not listed.
std::string_view FsTypeName(std::int64_t magic);

}  // namespace kestrine::volume
