/*
 * Both functions take a complete body and collect the output through a 512-byte buffer, so results
 * longer than that need several passes of the loop.
 */
#pragma once

// Streaming decompressors for checking compressed bodies as a client would
// read them. Empty optional when the stream is damaged or incomplete.

#include <zlib.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrine::exposition::testing {

// Truncated input ends the loop because inflate returns Z_BUF_ERROR once it can make no progress.
// Bytes left after the end of the stream also make the result empty, so a second gzip member is
// refused.
inline std::optional<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[512];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  const bool complete = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!complete) return std::nullopt;
  return out;
}

inline std::optional<std::string> Unzstd(std::string_view in) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  char buf[512];
  // Zstd returns 0 when a frame is complete and flushed; starting at 1 makes the loop run at least
  // once.
  std::size_t rc = 1;
  while (input.pos < input.size || rc != 0) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(ds, &output, &input);
    if (ZSTD_isError(rc)) break;
    out.append(buf, output.pos);
    if (input.pos == input.size && output.pos == 0 && rc != 0) break;  // truncated frame
  }
  ZSTD_freeDStream(ds);
  if (ZSTD_isError(rc) || rc != 0 || in.empty()) return std::nullopt;
  return out;
}

}  // namespace kestrine::exposition::testing
