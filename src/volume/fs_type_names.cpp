#include "volume/fs_type_names.hpp"

namespace kestrine::volume {

void InitFsTypeNames() {}

std::string_view FsTypeName(std::int64_t magic) {
  // Nine rows: a linear scan beats any hashing here.
  for (const auto& row : fsTypeNames) {
    if (row.magic == magic) return row.name;
  }
  return kUnknownFsType;
}

}  // namespace kestrine::volume
