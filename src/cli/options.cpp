/*
 * Holds the process's one set of option values, created on the first call.
 */
#include "cli/options.hpp"

namespace kestrine::cli {
Options& options() {
  static Options o;
  return o;
}
}  // namespace kestrine::cli
