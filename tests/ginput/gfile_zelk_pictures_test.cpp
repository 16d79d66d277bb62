// The Zelk video writer's fixtures through GFileGet: every delivered 32-bit
// frame, alpha kept or cleared, is the writer's model of the planes put
// through the YUV blits, read straight, after a reset and after first-frame
// skips; with the plain kernels and converters the pictures are the model
// through the plain blits; 8-bit frames map back through their palette to
// colours close to the 32-bit ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qovutil.h"
#include "qovutil/yuv.h"
#include "support/gfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/zelk_video_writer.h"
#include "zelk/zelk.h"
#include "zelk/zelk_copy.h"

namespace {

using qovtest::GFilePtr;
using namespace qov::zelk;

using Pixels = std::vector<uint32_t>;

GFilePtr open(const std::string& name, uint32_t flags, uint32_t first = 0) {
  return GFilePtr(GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256,
                            0, 0, 2, nullptr, nullptr, nullptr));
}

Pixels pixelsOf(const GFile& g) {
  Pixels out(size_t{g.WindowWidth} * g.WindowHeight);
  for (uint32_t y = 0; y < g.WindowHeight; ++y)
    std::memcpy(&out[size_t{y} * g.WindowWidth], g.OutBuffer + size_t{y} * g.OutPitch,
                size_t{g.WindowWidth} * 4);
  return out;
}

YUVPlane planeOf(const qovtest::ZelkPlanePixels& p) {
  if (p.pixels.empty()) return {0, nullptr, 0};
  return {1, p.pixels.data(), static_cast<int32_t>(p.width)};
}

// The model picture converted as a movie with handle flags `movieFlags` and
// delivered size width x height is: the decoded rectangle stretched by the
// scaling mode, the grey and red/blue bits passed on, rows the mode leaves
// alone black. `plain` picks the plain converters.
Pixels converted(const qovtest::ZelkPicture& pic, uint32_t movieFlags, uint32_t width,
                 uint32_t height, bool keepAlpha, bool plain) {
  Pixels out(size_t{width} * height, 0);
  const YUVPlaneSet planes{planeOf(pic.luma), planeOf(pic.chroma1), planeOf(pic.chroma2),
                           planeOf(pic.alpha)};
  const uint32_t flags =
      (movieFlags & (kZelkScaleMask | kZelkGrey | kZelkSwapRedBlue)) | (plain ? YUV_PLAIN : 0u);
  const uint32_t mode = (movieFlags & kZelkScaleMask) >> kZelkScaleShift;
  const uint32_t across = mode == 3 || mode == 4 || mode == 5 ? 2 : 1;
  const uint32_t down = mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1;
  const int32_t pitch = static_cast<int32_t>(width * 4);
  if (keepAlpha && !pic.alpha.pixels.empty())
    YUV_blit_32abpp(out.data(), 0, 0, pitch, &planes, 0, 0, width / across, height / down, flags);
  else
    YUV_blit_32bpp(out.data(), 0, 0, pitch, &planes, 0, 0, width / across, height / down, flags);
  return out;
}

struct Case {
  qovtest::ZelkVideoFixture fixture;
  std::vector<qovtest::ZelkPicture> want;
  std::string name;
};

std::vector<Case> cases(const qovtest::TempDir& dir) {
  std::vector<qovtest::ZelkVideoFixture> fixtures = qovtest::zelkVideoFixtures();
  fixtures.push_back(qovtest::zelkMotionFixture(6, {1, 4}));
  // The scaling modes, on a picture with every block kind.
  for (uint8_t mode = 1; mode < 8; ++mode) {
    qovtest::ZelkVideoFixture f = qovtest::zelkEveryKindFixture('i', true);
    f.format.scalingMode = mode;
    fixtures.push_back(f);
  }
  std::vector<Case> out;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const qovtest::ZelkVideoFixture& f = fixtures[i];
    const std::string name = dir.file("movie" + std::to_string(i) + ".zlk");
    qovtest::writeFile(name, qovtest::zelkFile(qovtest::zelkVideoMovie(f.format, f.frames)));
    out.push_back({f, qovtest::zelkExpectedPictures(f.format, f.frames), name});
  }
  return out;
}

std::string traceOf(const Case& c) {
  return std::string(c.fixture.name) + " version " + c.fixture.format.version + " mode " +
         std::to_string(c.fixture.format.scalingMode) + " frames " + std::to_string(c.want.size());
}

TEST(GFileZelkPictures, FramesAreTheModelConvertedStraightAfterResetAndAfterSkips) {
  qovtest::TempDir dir;
  for (const Case& c : cases(dir))
    for (uint32_t flags : {0u, static_cast<uint32_t>(GFILE_KEEP_ALPHA)}) {
      SCOPED_TRACE(testing::Message() << traceOf(c) << " flags " << flags);
      const uint32_t n = static_cast<uint32_t>(c.want.size());
      GFilePtr g = open(c.name, flags);
      ASSERT_TRUE(g);
      const uint32_t movieFlags = static_cast<ZelkMovie*>(g->ZelkHandle)->Flags;
      std::vector<Pixels> want;
      for (const qovtest::ZelkPicture& pic : c.want)
        want.push_back(converted(pic, movieFlags, g->WindowWidth, g->WindowHeight,
                                 flags == GFILE_KEEP_ALPHA, false));
      for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < n; ++k) {
          ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << pass << " " << k + 1;
          ASSERT_EQ(pixelsOf(*g), want[k]) << "pass " << pass << " frame " << k + 1;
        }
        EXPECT_TRUE(g->AtEnd);
        EXPECT_EQ(g->FramesDamaged, 0u);
        GFileReset(g.get());
      }
      // Starting later decodes the frames before (or from the key frame
      // before) and delivers the pictures of the straight read.
      for (uint32_t first = 2; first <= n; ++first) {
        GFilePtr s = open(c.name, flags, first);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->Frames, n - first + 1);
        for (uint32_t k = first - 1; k < n; ++k) {
          ASSERT_EQ(GFileGet(s.get(), 0, 0, 0, 100, 1.0f, 0), 1);
          ASSERT_EQ(pixelsOf(*s), want[k]) << "from " << first << " frame " << k + 1;
        }
      }
    }
}

// The fixtures' pictures stay the same with every fast kernel and converter
// off: the decoder opened with the plain flag makes the model's planes, and
// its copies (the flag reaches the conversion from the handle, or is given
// with the copy) match the plain blits on them.
TEST(GFileZelkPictures, PlainKernelsGiveTheModelThroughThePlainBlits) {
  qovtest::TempDir dir;
  for (const Case& c : cases(dir)) {
    SCOPED_TRACE(traceOf(c));
    ZelkMovie* h = ZelkOpen(c.name.c_str(), kZelkGraphicsByName | kZelkPlainKernels);
    ASSERT_NE(h, nullptr);
    for (const qovtest::ZelkPicture& pic : c.want) {
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
      for (const uint32_t copyFlags : {kZelkCopy32Alpha | YUV_PLAIN, kZelkCopy32Alpha}) {
        Pixels got(size_t{h->Width} * h->Height, 0);
        ZelkCopyToBuffer(h, got.data(), static_cast<int32_t>(h->Width * 4), h->Height, 0, 0,
                         copyFlags);
        ASSERT_EQ(got, converted(pic, h->Flags, h->Width, h->Height, true, true))
            << "frame " << h->CurrentFrame << " copy flags " << std::hex << copyFlags;
      }
      ZelkNextFrame(h);
    }
    ZelkClose(h);
  }
}

// 8-bit output: every frame comes, and its indexes through the palette land
// close to the 32-bit picture (colours are counted at 6 bits a channel and
// reduced to the free entries).
TEST(GFileZelkPictures, EightBitFramesMapBackCloseToTheTrueColourOnes) {
  qovtest::TempDir dir;
  for (const Case& c : cases(dir)) {
    SCOPED_TRACE(traceOf(c));
    GFilePtr full = open(c.name, 0);
    GFilePtr g = open(c.name, 1);
    ASSERT_TRUE(full);
    ASSERT_TRUE(g);
    for (size_t k = 0; k < c.want.size(); ++k) {
      ASSERT_EQ(GFileGet(full.get(), 0, 0, 0, 100, 1.0f, 0), 1);
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
      const Pixels want = pixelsOf(*full);
      uint64_t error = 0;
      for (uint32_t y = 0; y < g->WindowHeight; ++y)
        for (uint32_t x = 0; x < g->WindowWidth; ++x) {
          const uint8_t i = g->OutBuffer[size_t{y} * g->OutPitch + x];
          const uint32_t px = want[size_t{y} * g->WindowWidth + x];
          for (int ch = 0; ch < 3; ++ch) {
            const int d = std::abs(int{g->Palette[3 * i + ch]} -
                                   static_cast<int>((px >> (16 - 8 * ch)) & 0xFF));
            error += static_cast<uint64_t>(d);
          }
        }
      const double mean = static_cast<double>(error) / (3.0 * g->WindowWidth * g->WindowHeight);
      // A palette unrelated to the picture is off by tens on average.
      EXPECT_LT(mean, 10.0) << "frame " << k + 1;
    }
  }
}

}  // namespace
