#include "exposition/compress.hpp"

#include <zlib.h>
#include <zstd.h>

#include <climits>

#include <fmt/core.h>

namespace kestrine::exposition {

namespace {

struct GzipStream {
  z_stream zs{};
  bool ready = false;
  GzipStream() {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    // On our replies (7 KB to 700 KB of repetitive text) other windows,
    // memLevel 9, Z_FILTERED and libdeflate's level 6 were no faster than
    // this; reusing the state per thread is what saves time.
    ready = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipStream() {
    if (ready) deflateEnd(&zs);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
};

struct ZstdContext {
  ZSTD_CCtx* cctx = nullptr;
  bool ready = false;
  ZstdContext() : cctx(ZSTD_createCCtx()) {
    ready = cctx != nullptr && !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1));
  }
  ~ZstdContext() { ZSTD_freeCCtx(cctx); }
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
};

kestrine::Error gzip(std::string_view in, std::string& out) {
  thread_local GzipStream s;
  if (!s.ready) return kestrine::Error::New("gzip: cannot set up the compressor");
  if (in.size() > UINT_MAX) return kestrine::Error::New("gzip: body too large");
  if (deflateReset(&s.zs) != Z_OK) return kestrine::Error::New("gzip: cannot reset the compressor");
  const std::size_t base = out.size();
  const std::size_t bound = deflateBound(&s.zs, static_cast<uLong>(in.size()));
  out.resize(base + bound);
  s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.zs.avail_in = static_cast<uInt>(in.size());
  s.zs.next_out = reinterpret_cast<Bytef*>(out.data() + base);
  s.zs.avail_out = static_cast<uInt>(bound);
  // The bound guarantees that one call with Z_FINISH completes the stream.
  const int rc = deflate(&s.zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    out.resize(base);
    return kestrine::Error::New(fmt::format("gzip: compression failed ({})", rc));
  }
  out.resize(base + s.zs.total_out);
  return {};
}

kestrine::Error zstd(std::string_view in, std::string& out) {
  thread_local ZstdContext z;
  if (!z.ready) return kestrine::Error::New("zstd: cannot set up the compressor");
  const std::size_t base = out.size();
  const std::size_t bound = ZSTD_compressBound(in.size());
  out.resize(base + bound);
  const std::size_t n = ZSTD_compress2(z.cctx, out.data() + base, bound, in.data(), in.size());
  if (ZSTD_isError(n)) {
    out.resize(base);
    return kestrine::Error::New(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
  }
  out.resize(base + n);
  return {};
}

}  // namespace

kestrine::Error Compress(Encoding encoding, std::string_view in, std::string& out) {
  switch (encoding) {
    case Encoding::Identity: out.append(in); return {};
    case Encoding::Gzip: return gzip(in, out);
    case Encoding::Zstd: return zstd(in, out);
  }
  return kestrine::Error::New("unknown content encoding");
}

}  // namespace kestrine::exposition
