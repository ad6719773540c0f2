#include "util/file_exists.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrine::util {
namespace {

TEST(FileExists, TellsWhetherStatusCanBeRead) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kestrine-file-exists-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "present") << "x";

  EXPECT_TRUE(FileExists((dir / "present").string()));
  EXPECT_TRUE(FileExists(dir.string()));  // a directory has a status too
  EXPECT_FALSE(FileExists((dir / "absent").string()));
  EXPECT_FALSE(FileExists((dir / "present" / "below").string()));  // not a directory
  EXPECT_FALSE(FileExists(""));

  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrine::util
