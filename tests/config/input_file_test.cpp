#include "config/input_file.hpp"

#include <sys/stat.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestrine::config {
namespace {

// Under RegularFilesOnly, on its own thread and for its own scope, a FIFO
// or a directory fails at once with the path; elsewhere reads are as ever.
TEST(InputFile, RegularFilesOnlyForItsThreadAndScope) {
  support::TempDir dir("kestrine-input-file");
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.Write("list.yaml", "a: b\n");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    RegularFilesOnly regular;
    EXPECT_EQ(readFile(fifo).error().Message(), "open " + fifo + ": not a regular file");
    EXPECT_EQ(readFile(dir.path()).error().Message(), "open " + dir.path() + ": not a regular file");
    EXPECT_EQ(*readFile(file), "a: b\n");
    // Another thread reads a directory as ever: it fails at the read.
    auto other = std::async(std::launch::async, [&] { return readFile(dir.path()).error().Message(); });
    EXPECT_EQ(other.get(), "read " + dir.path() + ": is a directory");
  }
  EXPECT_EQ(readFile(dir.path()).error().Message(), "read " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace kestrine::config
