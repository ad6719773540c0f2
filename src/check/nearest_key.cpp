/*
 * Measures how many edits separate a key from each known one, case ignored, and picks the nearest
 * within a limit that grows with the key's length.
 */
#include "check/nearest_key.hpp"

#include <algorithm>

#include "util/ascii.hpp"

namespace kestrine::check {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::string x = util::LowerAscii(a);
  const std::string y = util::LowerAscii(b);
  // Three rows of the optimal-string-alignment table: a swap looks two back.
  std::vector<std::size_t> before(y.size() + 1), prev(y.size() + 1), cur(y.size() + 1);
  // The row for an empty x: building j letters takes j inserts.
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    // After both swaps `prev` is the row just filled, `before` the one above it, and `cur` a stale
    // row to overwrite.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

std::string NearestKey(std::string_view key, const std::vector<std::string>& known) {
  // A third of the length, held between 1 and 3: 5 letters allow 1 edit, 7 allow 2, 9 or more
  // allow 3.
  const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, key.size() / 3));
  std::string best;
  std::size_t bestDistance = limit + 1;
  for (const std::string& k : known) {
    const std::size_t d = EditDistance(key, k);
    // Strictly less, so the first of equally near keys wins. A key that differs only in case has
    // distance 0 and is still offered.
    if (d < bestDistance && k != key) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace kestrine::check
