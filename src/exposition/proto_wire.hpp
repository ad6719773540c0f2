#pragma once

// The few protocol-buffer wire primitives the delimited encoder writes by hand.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrine::exposition::wire {

// Field tags: (field number << 3) | wire type.
constexpr char Tag(unsigned field, unsigned wireType) { return static_cast<char>((field << 3) | wireType); }
inline constexpr unsigned kVarint = 0;
inline constexpr unsigned kFixed64 = 1;
inline constexpr unsigned kLengthDelimited = 2;

inline std::size_t VarintSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline void AppendVarint(std::string& out, std::uint64_t v) {
  char buf[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, n);
}

// Size of a length-delimited field with a one-byte tag and `len` payload bytes.
inline std::size_t DelimitedFieldSize(std::size_t len) { return 1 + VarintSize(len) + len; }

inline void AppendDelimitedField(std::string& out, char tag, std::string_view bytes) {
  out.push_back(tag);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

inline void AppendFixed64(std::string& out, double v) {
  static_assert(std::endian::native == std::endian::little, "wire doubles are little-endian");
  char buf[8];
  std::memcpy(buf, &v, sizeof buf);
  out.append(buf, sizeof buf);
}

}  // namespace kestrine::exposition::wire
