#include "exposition/compress.hpp"

#include <libdeflate.h>
#include <zstd.h>

#include <memory>

#include <fmt/core.h>

namespace kestrine::exposition {

namespace {

// Our replies are seven families over the same series, so most of a line
// repeats the same series one family earlier. Below 8 KiB the fastest level
// finds those repeats; up to 256 KiB they lie within deflate's 32 KiB window
// but only a lazy search with long chains finds them (the fast levels' bodies
// are 10 to 35 % larger there); above, no window reaches them and the fastest
// level is as small as zlib's default at a quarter of its CPU or less.
constexpr int kFastLevel = 1;
constexpr int kThoroughLevel = 6;
constexpr std::size_t kThoroughFrom = 8 * 1024;
constexpr std::size_t kThoroughBelow = 256 * 1024;

struct Deflater {
  libdeflate_compressor* c = nullptr;
  ~Deflater() { libdeflate_free_compressor(c); }
};

struct GzipCompressor {
  // Made on first use, so a thread that only sees one kind of body holds one.
  Deflater fast, thorough;
  // The compressed reply before it is copied out: sized for the worst case
  // and never written there, so only the pages it fills become resident.
  std::unique_ptr<char[]> buf;
  std::size_t cap = 0;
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
  thread_local GzipCompressor g;
  const bool thorough = in.size() >= kThoroughFrom && in.size() < kThoroughBelow;
  Deflater& d = thorough ? g.thorough : g.fast;
  if (d.c == nullptr) d.c = libdeflate_alloc_compressor(thorough ? kThoroughLevel : kFastLevel);
  if (d.c == nullptr) return kestrine::Error::New("gzip: cannot set up the compressor");
  const std::size_t bound = libdeflate_gzip_compress_bound(d.c, in.size());
  if (bound > g.cap) {
    // Uninitialised on purpose: zeroing it would touch every page.
    g.buf.reset(new (std::nothrow) char[bound]);
    g.cap = g.buf ? bound : 0;
    if (!g.buf) return kestrine::Error::New("gzip: body too large");
  }
  const std::size_t n = libdeflate_gzip_compress(d.c, in.data(), in.size(), g.buf.get(), g.cap);
  if (n == 0) return kestrine::Error::New("gzip: compression failed");
  out.append(g.buf.get(), n);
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
