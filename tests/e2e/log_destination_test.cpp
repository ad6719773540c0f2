// Log destinations an administrator sets up on purpose: the process's own
// standard output, a device, a link of root's. A link whose way another
// account could change is refused as before.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kestrine::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(LogDestination, WhatTheAdministratorSetUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    const char* logPath;        // as kestrine sees it
    const char* setup;          // shell commands in the private namespace, in the test's directory
    const char* landsIn;        // the file (in the test's directory) that gets the entries; "" for none
    bool refused;
  };
  const Case cases[] = {
      {"standard output", "/dev/stdout", "", "stdout", false},
      {"/dev/null", "/dev/null", "", "", false},
      {"root's link", "/etc/tarsk-exporter/current.log",
       "mkdir -m 0755 etc/logs && ln -s /etc/tarsk-exporter/logs/kestrine.log etc/current.log", "etc/logs/kestrine.log",
       false},
      {"link in a directory anyone can write", "/etc/tarsk-exporter/open/current.log",
       "mkdir -m 0777 etc/open && ln -s /etc/tarsk-exporter/kestrine.log.x etc/open/current.log", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kestrine k;
    ASSERT_EQ(::chmod(k.Dir().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((k.Dir() + "/etc").c_str(), 0755), 0);
    const int port = FreePort();
    k.WriteConfig(BasicConfig(port, c.logPath));
    k.SetNamespaceSetup(c.setup);
    k.Start();
    ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
    EXPECT_EQ(Stop(k), 0);
    if (c.refused) {
      EXPECT_THAT(k.Stderr(), HasSubstr(std::string("log_path ") + c.logPath + " is not followed: "));
      EXPECT_THAT(k.Stderr(), HasSubstr(std::string("Failed to write to log, open ") + c.logPath +
                                        ": Not a regular file\n"));
      EXPECT_FALSE(fs::exists(k.Dir() + "/etc/kestrine.log.x"));
      continue;
    }
    EXPECT_THAT(k.Stderr(), Not(HasSubstr("Failed to write to log")));
    if (*c.landsIn != '\0') {
      const std::string log = ReadFile(k.Dir() + "/" + c.landsIn);
      EXPECT_THAT(log, HasSubstr("Server is running on 127.0.0.1:"));
      EXPECT_THAT(log, HasSubstr("Exit exporter server completed"));
    }
  }
}

// The shutdown notice has no line end of its own; the entries logged after
// it on the same standard output each start a line, and the notice's bytes
// are still those the service writes.
TEST(LogDestination, StandardOutputEntriesStartALine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Kestrine k;
  const int port = FreePort();
  k.WriteConfig(BasicConfig(port, "/dev/stdout"));
  k.Start();
  ASSERT_TRUE(k.WaitListening(port)) << k.Stderr();
  EXPECT_EQ(Stop(k), 0);
  const std::string out = k.Stdout();
  EXPECT_THAT(out, HasSubstr("Shutting down server...\n[INFO] "));
  EXPECT_THAT(out, HasSubstr("Exit exporter server completed"));
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = out.find("[INFO] ", at)) != std::string::npos; at += 7, ++entries) {
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << "an entry after other text at byte " << at << " of:\n" << out;
  }
  EXPECT_GE(entries, 3u) << out;
  EXPECT_THAT(out, Not(HasSubstr("\n\n")));
}

}  // namespace
}  // namespace kestrine::e2e
