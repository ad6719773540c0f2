// kestrine-check: tells whether kestrine would accept its files.

#include <unistd.h>

#include <cstdio>

#include "check/command.hpp"

int main(int argc, char** argv) {
  const int status = kestrine::check::CheckMain(argc, argv);
  std::fflush(nullptr);
  // _exit: a probe stuck on a hung mount must not hold the process up.
  ::_exit(status);
}
