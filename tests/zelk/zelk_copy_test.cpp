// Copying a Zelk movie's picture to a 32-bit buffer: every scaling mode
// stretches the decoded planes to the delivered size, the older versions
// exchange red and blue, grey movies read no chroma, the alpha plane fills
// byte 3 only when asked for and present, rows a mode does not write stay as
// they were, bottom-up buffers, and the cases that copy nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qovutil/yuv.h"
#include "zelk/zelk_copy.h"
#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

constexpr uint32_t kW = 21, kH = 13;  // odd, so that edge pixels are reached

// Fills every plane of the current set with its own pattern.
void paint(ZelkMovie* h) {
  ZelkFrameBuffers* fb = h->FrameBuffers;
  ZelkPlaneSet& set = fb->Sets[fb->CurrentSet];
  for (uint32_t kind : {kZelkY, kZelkCr, kZelkCb, kZelkA}) {
    ZelkPlane& p = set.planes[kind];
    if (!p.present) continue;
    const uint32_t rows = kind == kZelkY || kind == kZelkA ? fb->YRows : fb->ChromaRows;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < p.pitch; ++x)
        p.address[y * p.pitch + x] = static_cast<uint8_t>(x * 37 + y * 11 + kind * 70);
  }
}

// What decoded pixel x of luma (and alpha) row y converts to on its own,
// through the blits, with the chroma of row `chromaRow`.
uint32_t reference(const ZelkMovie* h, uint32_t x, uint32_t y, uint32_t chromaRow, uint32_t flags,
                   bool alpha) {
  const ZelkPlaneSet& s = h->FrameBuffers->Sets[h->FrameBuffers->CurrentSet];
  auto plane = [&](const ZelkPlane& p) {
    const bool luma = &p == &s.planes[kZelkY] || &p == &s.planes[kZelkA];
    return YUVPlane{p.present, p.address ? p.address + p.pitch * (luma ? y : chromaRow) : nullptr,
                    static_cast<int32_t>(p.pitch)};
  };
  const YUVPlaneSet set{plane(s.planes[kZelkY]), plane(s.planes[kZelkCr]), plane(s.planes[kZelkCb]),
                        plane(s.planes[kZelkA])};
  uint32_t px = 0;
  if (alpha)
    YUV_blit_32abpp(&px, 0, 0, 4, &set, x, 0, 1, 1, flags);
  else
    YUV_blit_32bpp(&px, 0, 0, 4, &set, x, 0, 1, 1, flags);
  return px;
}

struct CopyCase {
  char version;
  uint32_t headerFlags;  // alpha, grey
  uint32_t copyFlags;
  uint32_t open;
};

TEST(ZelkCopy, EveryModeStretchesTheDecodedPicture) {
  MovieFiles files;
  const CopyCase cases[] = {
      {'i', 0, kZelkCopy32Alpha, kZelkGraphicsByName},
      {'f', 0, kZelkCopy32Alpha | kZelkCopyFirst, kZelkGraphicsByName},
      {'h', kZelkGrey, kZelkCopy32, kZelkGraphicsByName},
      {'g', kZelkHeaderAlpha, kZelkCopy32Alpha, kZelkGraphicsByName},
      {'i', kZelkHeaderAlpha, kZelkCopy32, kZelkGraphicsByName},
      {'i', kZelkHeaderAlpha, kZelkCopy32Alpha | kZelkCopySwapAlpha, kZelkGraphicsByName},
      // No alpha plane decoded: the swap bit is dropped.
      {'i', kZelkHeaderAlpha, kZelkCopy32Alpha | kZelkCopySwapAlpha, kZelkSoundByName},
      {'i', kZelkGrey | kZelkHeaderAlpha, kZelkCopy32Alpha, kZelkGraphicsByName},
  };
  for (const CopyCase& c : cases)
    for (uint32_t mode = 0; mode < 8; ++mode) {
      SCOPED_TRACE(testing::Message() << c.version << " flags " << std::hex << c.headerFlags
                                      << " copy " << c.copyFlags << " mode " << mode);
      qovtest::ZelkMovie m = plainMovie(2, 16);
      m.version = c.version;
      m.width = kW;
      m.height = kH;
      m.headerFlags = c.headerFlags | mode << kZelkScaleShift;
      ZelkMovie* h = files.open(qovtest::zelkFile(m), c.open);
      ASSERT_NE(h, nullptr);
      paint(h);
      const bool hasAlpha = h->FrameBuffers->Sets[0].planes[kZelkA].present;
      const uint32_t across = h->Width / kW, down = h->Height / kH;
      // One spare row and column around the picture catch writes outside it.
      const uint32_t pitch = (h->Width + 2) * 4;
      std::vector<uint32_t> buffer((h->Height + 2) * (h->Width + 2), 0x5A5A5A5A);
      ZelkCopyToBuffer(h, buffer.data(), static_cast<int32_t>(pitch), h->Height + 1, 1, 1,
                       c.copyFlags);
      uint32_t flags = 0;
      if (c.version == 'f' || c.version == 'g') flags |= YUV_SWAP_RED_BLUE;
      if (c.headerFlags & kZelkGrey) flags |= YUV_GREY;
      if (hasAlpha) flags |= c.copyFlags & kZelkCopySwapAlpha;
      const bool alphaOut = (c.copyFlags & 0xF) == kZelkCopy32Alpha && hasAlpha;
      for (uint32_t y = 0; y < h->Height + 2; ++y)
        for (uint32_t x = 0; x < h->Width + 2; ++x) {
          const uint32_t got = buffer[y * (h->Width + 2) + x];
          const bool inside = x >= 1 && y >= 1 && x <= h->Width && y <= h->Height;
          // Modes 2, 5 and 6 write every second row; mode 6 halves the row
          // count, so an odd last row is not converted.
          const bool skipped = ((mode == 2 || mode == 5 || mode == 6) && (y - 1) % 2 == 1) ||
                               (mode == 6 && (y - 1) / 2 >= kH / 2);
          if (!inside || skipped) {
            ASSERT_EQ(got, 0x5A5A5A5Au) << x << "," << y;
            continue;
          }
          // Mode 6 converts the picture's even rows as one field: the
          // chroma rows are taken two apart as well.
          const uint32_t row = (y - 1) / down;
          const uint32_t chroma = mode == 6 ? row / 4 * 2 : row / 2;
          ASSERT_EQ(got, reference(h, (x - 1) / across, row, chroma, flags, alphaOut))
              << x << "," << y;
        }
      ZelkClose(h);
    }
}

TEST(ZelkCopy, BottomUpBuffersClippedRowsAndNothingToCopy) {
  MovieFiles files;
  qovtest::ZelkMovie m = plainMovie(2, 16);
  m.width = kW;
  m.height = kH;
  ZelkMovie* h = files.open(qovtest::zelkFile(m));
  ASSERT_NE(h, nullptr);
  paint(h);
  const size_t n = size_t{kW} * kH;
  std::vector<uint32_t> top(n, 0), bottom(n, 0);
  ZelkCopyToBuffer(h, top.data(), kW * 4, kH, 0, 0, kZelkCopy32);
  ZelkCopyToBuffer(h, bottom.data(), -static_cast<int32_t>(kW * 4), kH, 0, 0, kZelkCopy32);
  for (uint32_t y = 0; y < kH; ++y)
    ASSERT_EQ(std::memcmp(&top[y * kW], &bottom[(kH - 1 - y) * kW], kW * 4), 0) << y;

  // A buffer of 5 rows takes the picture's first rows from row 2 on.
  std::vector<uint32_t> small(5 * kW, 7);
  ZelkCopyToBuffer(h, small.data(), kW * 4, 5, 0, 2, kZelkCopy32);
  EXPECT_EQ(std::vector<uint32_t>(small.begin(), small.begin() + 2 * kW),
            std::vector<uint32_t>(2 * kW, 7));
  EXPECT_EQ(std::vector<uint32_t>(small.begin() + 2 * kW, small.end()),
            std::vector<uint32_t>(top.begin(), top.begin() + 3 * kW));

  // Other output types, a row past the buffer and no buffer copy nothing.
  std::vector<uint32_t> untouched(n, 9);
  for (uint32_t type : {0u, 1u, 4u, 7u, 15u})
    ZelkCopyToBuffer(h, untouched.data(), kW * 4, kH, 0, 0, type);
  ZelkCopyToBuffer(h, untouched.data(), kW * 4, kH, 0, kH, kZelkCopy32);
  EXPECT_EQ(untouched, std::vector<uint32_t>(n, 9));
  ZelkCopyToBuffer(h, nullptr, kW * 4, kH, 0, 0, kZelkCopy32);
  ZelkCopyToBuffer(nullptr, untouched.data(), kW * 4, kH, 0, 0, kZelkCopy32);
  ZelkClose(h);
}

// A picture never decoded is black.
TEST(ZelkCopy, UndecodedPictureIsBlack) {
  MovieFiles files;
  qovtest::ZelkMovie m = plainMovie(3, 16, 2);
  m.width = 16;
  m.height = 8;
  ZelkMovie* h = files.open(qovtest::zelkFile(m));
  ASSERT_NE(h, nullptr);
  std::vector<uint32_t> buffer(16 * 8, 0xFFFFFFFF);
  ASSERT_EQ(ZelkDecodeFrame(h), 0u);
  ZelkCopyToBuffer(h, buffer.data(), 64, 8, 0, 0, kZelkCopy32Alpha);
  EXPECT_EQ(buffer, std::vector<uint32_t>(16 * 8, 0));
  ZelkClose(h);
}

}  // namespace
