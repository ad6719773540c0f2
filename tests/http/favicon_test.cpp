/*
 * Checks the embedded icon byte by byte and the handler that serves it. The first two tests read
 * the ICO headers, the pixels and the mask straight from faviconBytes through le, at fixed offsets
 * that hold only for this one-image layout. The last sends requests to the handler through a
 * recording writer and expects the same bytes back.
 */
#include "http/favicon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/recording_writer.hpp"

namespace kestrine::http {
namespace {

using support::MakeRequest;
using support::RecordingWriter;

// Reads a little-endian number of up to four bytes, last byte first: 0x20 0x00 gives 32. The cast
// keeps bytes above 0x7f from being sign-extended. The caller must keep offset + size within the
// view.
std::uint32_t le(std::string_view bytes, std::size_t offset, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  return v;
}

TEST(FaviconTest, IsOne32x32ImageIn32BitIcoForm) {
  const std::string_view ico = faviconBytes;
  // 22 bytes of directory, 40 of info header, 4096 of pixels and 128 of mask. Asserted, so that a
  // shorter icon ends the test before the reads below run past it.
  ASSERT_EQ(ico.size(), 4286u);

  struct Field {
    const char* what;
    std::size_t offset;
    int size;
    std::uint32_t want;
  };
  const Field fields[] = {
      {"reserved", 0, 2, 0},
      {"resource type", 2, 2, 1},
      {"image count", 4, 2, 1},
      {"width", 6, 1, 32},
      {"height", 7, 1, 32},
      {"palette colours", 8, 1, 0},
      {"entry reserved", 9, 1, 0},
      {"colour planes", 10, 2, 1},
      {"bits per pixel", 12, 2, 32},
      {"image data size", 14, 4, 4264},
      {"image data offset", 18, 4, 22},
      {"info header size", 22, 4, 40},
      {"bitmap width", 26, 4, 32},
      {"bitmap height (picture and mask)", 30, 4, 64},
      {"bitmap planes", 34, 2, 1},
      {"bitmap bits per pixel", 36, 2, 32},
      {"compression", 38, 4, 0},
      {"pixel data size", 42, 4, 4096},
      {"x pixels per metre", 46, 4, 8504},
      {"y pixels per metre", 50, 4, 8504},
      {"colours used", 54, 4, 0},
      {"important colours", 58, 4, 0},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(le(ico, f.offset, f.size), f.want) << f.what;
  }
  EXPECT_EQ(22u + le(ico, 14, 4), ico.size());
}

// The picture is ours to choose, but it must be a picture: some opaque and
// some transparent pixels, and a mask that marks exactly the transparent ones.
TEST(FaviconTest, MaskMatchesThePixelsAlpha) {
  const std::string_view ico = faviconBytes;
  // Pixels follow the 22 + 40 header bytes; the mask follows 32 * 32 pixels of four bytes.
  constexpr std::size_t kPixels = 62;
  constexpr std::size_t kMask = 62 + 4096;
  int opaque = 0;
  int transparent = 0;
  for (int row = 0; row < 32; ++row) {
    // A mask row is four bytes with the leftmost pixel in the top bit of the first, so they are
    // joined high byte first, unlike the header fields, and column 0 lands in bit 31.
    const std::uint32_t bits = le(ico, kMask + row * 4, 1) << 24 | le(ico, kMask + row * 4 + 1, 1) << 16 |
                               le(ico, kMask + row * 4 + 2, 1) << 8 | le(ico, kMask + row * 4 + 3, 1);
    for (int col = 0; col < 32; ++col) {
      // Alpha is the fourth byte of a pixel. Pixels and mask store their rows in the same order,
      // so one row index serves both.
      const auto alpha = static_cast<std::uint8_t>(ico[kPixels + (row * 32 + col) * 4 + 3]);
      const bool masked = (bits >> (31 - col)) & 1;
      // A partly transparent pixel, with alpha from 1 to 254, must be unmasked and counts towards
      // neither total.
      EXPECT_EQ(masked, alpha == 0) << "row " << row << " col " << col;
      if (alpha == 255) ++opaque;
      if (alpha == 0) ++transparent;
    }
  }
  EXPECT_GT(opaque, 32 * 32 / 2);
  EXPECT_GT(transparent, 0);
}

TEST(FaviconTest, ServesTheIconForEveryMethod) {
  auto favicon = NewFavicon();
  ASSERT_NE(favicon, nullptr);
  for (const char* method : {"GET", "HEAD", "POST", "PUT"}) {
    SCOPED_TRACE(method);
    RecordingWriter w;
    favicon->ServeHTTP(w, MakeRequest(method, "/favicon.ico"));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.Header("Content-Type"), "image/x-icon");
    EXPECT_EQ(w.body.size(), 4286u);
    // Compared inside EXPECT_TRUE so that a failure does not print the binary data.
    EXPECT_TRUE(w.body == faviconBytes);
  }
}

}  // namespace
}  // namespace kestrine::http
