// The volume list loader over arbitrary file contents. The file is an
// anonymous memory file, so nothing on disk is touched.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "volume/volume_list.hpp"

namespace {

int memoryFile() {
  static const int fd = [] {
    int f = memfd_create("volume-list", 0);
    if (f < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrine;
  int fd = memoryFile();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  volume::VolumeConfig before;
  before.MonitorVolumes.push_back({"root", "/"});
  volume::VolumeConfig list = before;
  Error err = volume::LoadConfig(path, list);
  if (err && err.Message().rfind("yaml: unmarshal errors:", 0) != 0) {
    // A refused document changes nothing.
    FUZZ_CHECK(list.MonitorVolumes.size() == 1);
    FUZZ_CHECK(list.MonitorVolumes[0].Name == "root" && list.MonitorVolumes[0].Path == "/");
  }
  return 0;
}
