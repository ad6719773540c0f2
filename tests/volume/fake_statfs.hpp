#pragma once

// A statfs double: fixed records per path, failure for any other path, and a
// log of the paths asked for.

#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "volume/volume_stats.hpp"

namespace kestrine::volume::testing {

struct FakeFs {
  std::int64_t type = 0;
  std::uint64_t blocks = 0;
  std::uint64_t bfree = 0;
  std::uint64_t bavail = 0;
  std::int64_t bsize = 0;
  std::int64_t frsize = 0;
};

inline struct statfs ToStatfs(const FakeFs& f) {
  struct statfs st;
  std::memset(&st, 0, sizeof st);
  st.f_type = static_cast<decltype(st.f_type)>(f.type);
  st.f_blocks = static_cast<decltype(st.f_blocks)>(f.blocks);
  st.f_bfree = static_cast<decltype(st.f_bfree)>(f.bfree);
  st.f_bavail = static_cast<decltype(st.f_bavail)>(f.bavail);
  st.f_bsize = static_cast<decltype(st.f_bsize)>(f.bsize);
  st.f_frsize = static_cast<decltype(st.f_frsize)>(f.frsize);
  return st;
}

class FakeStatfs {
 public:
  void Set(const std::string& path, const FakeFs& fs) { state_->records[path] = ToStatfs(fs); }
  const std::vector<std::string>& Calls() const { return state_->calls; }

  // The seam; shares state with this object, so it may outlive it.
  StatfsFunc Func() const {
    auto state = state_;
    return [state](const char* path, struct statfs* out) {
      state->calls.emplace_back(path);
      auto it = state->records.find(path);
      if (it == state->records.end()) {
        errno = ENOENT;  // nothing written
        return -1;
      }
      *out = it->second;
      return 0;
    };
  }

 private:
  struct State {
    std::map<std::string, struct statfs> records;
    std::vector<std::string> calls;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The worked example: 1000 blocks of 4096 bytes, 300 free, 250 available.
inline constexpr FakeFs kWorkedExt4{0xEF53, 1000, 300, 250, 4096, 1024};
// 100 GiB, half of it available.
inline constexpr FakeFs kHalfFullXfs{0x58465342, 26214400, 13107200, 13107200, 4096, 4096};

}  // namespace kestrine::volume::testing
