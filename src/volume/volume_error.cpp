/*
 * Turns errno values into fixed lower-case texts and lists the distinct failure texts, both served
 * from one table that the first call builds.
 */
#include "volume/volume_error.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "util/ascii.hpp"

namespace kestrine::volume {

namespace {

// errno values run from 1 to a little over 130 on Linux.
constexpr int kErrnoLimit = 200;
constexpr std::string_view kUnknownError = "unknown error";

struct Texts {
  std::array<std::string, kErrnoLimit> byErrno;
  std::vector<std::string_view> all;
};

const Texts& texts() {
  static const Texts t = [] {
    Texts t;
    t.all = {kErrorTimeout, kErrorNotMountPoint, kUnknownError};
    for (int e = 1; e < kErrnoLimit; ++e) {
      // Not strerror: its text follows the locale.
      const char* d = strerrordesc_np(e);
      // A number without a description keeps its empty string, which SystemErrorText answers with
      // "unknown error".
      if (d == nullptr) continue;
      t.byErrno[e] = util::LowerAscii(d);
    }
    for (int e = 1; e < kErrnoLimit; ++e) {
      const std::string_view v = t.byErrno[e];
      // Numbers that share a text add it once, and gaps in the numbering add nothing.
      if (!v.empty() && std::find(t.all.begin(), t.all.end(), v) == t.all.end()) t.all.push_back(v);
    }
    return t;
  }();
  return t;
}

}  // namespace

std::string_view SystemErrorText(int err) {
  // The range tests come first, so that -1, 0 or 200 never indexes the array.
  if (err <= 0 || err >= kErrnoLimit || texts().byErrno[err].empty()) return kUnknownError;
  return texts().byErrno[err];
}

std::span<const std::string_view> ErrorTexts() { return texts().all; }

}  // namespace kestrine::volume
