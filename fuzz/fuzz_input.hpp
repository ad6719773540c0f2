#pragma once

// Small helpers shared by the fuzz targets: carving an input into a mode
// byte and pieces, and a check that stops the run on a broken property.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kestrine::fuzz {

// Reads an input front to back; running out yields zeros and empty texts.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // Everything not read yet.
  std::string_view Rest() const { return rest_; }

  // The text up to the next `sep` (dropped), or the rest when there is none.
  std::string_view Until(char sep) {
    std::size_t at = rest_.find(sep);
    std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }

  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Splits `text` on every `sep`; an empty text gives no pieces.
inline std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (;;) {
    std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace kestrine::fuzz

// Aborts with the failed condition, so libFuzzer keeps the input as a crash
// and the corpus replay fails.
#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::kestrine::fuzz::CheckFailed(#cond, __FILE__, __LINE__))
