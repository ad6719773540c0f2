#include "util/file_exists.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::util {
namespace {

TEST(FileExists, TellsWhetherStatusCanBeRead) {
  support::TempDir dir("kestrine-file-exists");
  ASSERT_TRUE(dir.ok());
  const std::string present = dir.Write("present", "x");

  EXPECT_TRUE(FileExists(present));
  EXPECT_TRUE(FileExists(dir.path()));  // a directory has a status too
  EXPECT_FALSE(FileExists(dir / "absent"));
  EXPECT_FALSE(FileExists(present + "/below"));  // not a directory
  EXPECT_FALSE(FileExists(""));
}

}  // namespace
}  // namespace kestrine::util
