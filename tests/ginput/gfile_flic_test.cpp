// FLIC animations as a graphics source: detection, the frames delivered by
// GFileGet at 8 and 32 bits, skipping to the first frame, reset, and files
// with other writers' quirks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/flic_fixtures.h"
#include "support/gfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

using qovtest::GFilePtr;

// 318 wide: the reader's rows are padded to 320, so the frame pitch is not
// the width.
constexpr uint32_t kWidth = 318;
constexpr uint32_t kHeight = 7;
constexpr uint32_t kFrames = 6;

// Frame f: pixel (x, y) = (x + y + 10 f) mod 200; frame 3 brings new colours.
std::vector<uint8_t> frameOf(uint32_t f) {
  std::vector<uint8_t> p(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      p[y * kWidth + x] = static_cast<uint8_t>((x + y + 10 * f) % 200);
  return p;
}

std::vector<uint8_t> paletteOf(uint32_t f) {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) {
    pal[3 * i] = static_cast<uint8_t>(i);
    pal[3 * i + 1] = static_cast<uint8_t>(f >= 3 ? 255 - i : i / 2);
    pal[3 * i + 2] = static_cast<uint8_t>(7 * i);
  }
  return pal;
}

class GFileFlicTest : public testing::Test {
 protected:
  void SetUp() override {
    name = dir.file("anim.flc");
    QOVOFlic* out = QOVOFlicCreate(name.c_str(), kWidth, kHeight, -4000);  // 25 per second
    ASSERT_TRUE(out);
    for (uint32_t f = 0; f < kFrames; ++f) {
      const std::vector<uint8_t> pixels = frameOf(f);
      const std::vector<uint8_t> pal = paletteOf(f);
      ASSERT_EQ(QOVOFlicPutNext(out, pixels.data(), f == 0 || f == 3 ? pal.data() : nullptr), 1);
    }
    ASSERT_GT(QOVOFlicClose(out), 0u);
  }

  GFilePtr open(uint32_t flags, uint32_t first = 0) {
    return GFilePtr(GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0,
                              256, 0, 0, 2, nullptr, nullptr, nullptr));
  }

  qovtest::TempDir dir;
  std::string name;
};

TEST_F(GFileFlicTest, OpensAsFlic) {
  GFilePtr g = open(0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_FLIC));
  EXPECT_STREQ(g->TypeName, "Flic");
  EXPECT_STREQ(g->Name, name.c_str());
  EXPECT_EQ(g->SourceWidth, kWidth);
  EXPECT_EQ(g->SourceHeight, kHeight);
  EXPECT_EQ(g->Frames, kFrames);
  EXPECT_EQ(g->SourceRateNum, 25u);
  EXPECT_EQ(g->SourceRateDen, 1u);
  EXPECT_EQ(g->NativeDepth, 8u);
}

TEST_F(GFileFlicTest, EightBitFramesAreTheStoredIndexesWithTheirPalette) {
  GFilePtr g = open(1);  // 8-bit, palette mode 0: the source's own indexes
  ASSERT_TRUE(g);
  for (uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << f;
    const std::vector<uint8_t> want = frameOf(f);
    for (uint32_t y = 0; y < kHeight; ++y)
      ASSERT_EQ(std::memcmp(g->OutBuffer + y * g->OutPitch, want.data() + y * kWidth, kWidth), 0)
          << "frame " << f << " row " << y;
    EXPECT_EQ(std::memcmp(g->Palette, paletteOf(f).data(), 768), 0) << f;
  }
  EXPECT_TRUE(g->AtEnd);
}

TEST_F(GFileFlicTest, TrueColourFramesSkipAndReset) {
  GFilePtr g = open(0, 4);  // from frame 4 (after the colour change)
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, kFrames - 3);
  auto check = [&](uint32_t f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    const std::vector<uint8_t> pixels = frameOf(f);
    const std::vector<uint8_t> pal = paletteOf(f);
    for (uint32_t y = 0; y < kHeight; y += 3)
      for (uint32_t x = 0; x < kWidth; x += 17) {
        uint32_t v;
        std::memcpy(&v, g->OutBuffer + y * g->OutPitch + 4 * x, 4);
        const uint8_t i = pixels[y * kWidth + x];
        EXPECT_EQ(v, (uint32_t{pal[3 * i]} << 16) | (pal[3 * i + 1] << 8) | pal[3 * i + 2])
            << "frame " << f << " at " << x << "," << y;
      }
  };
  check(3);
  check(4);
  GFileReset(g.get());
  check(3);
}

// A raw picture declared short and a last frame declared long both deliver
// their whole picture and colours.
TEST(GFileFlicQuirks, DeliverTheWholePicture) {
  qovtest::TempDir dir;
  for (const qovtest::FlicQuirk& q : {qovtest::shortRawChunkFlic(), qovtest::longLastFrameFlic()}) {
    SCOPED_TRACE(q.name);
    const std::string name = dir.file(q.name);
    qovtest::writeFile(name, q.bytes);
    GFilePtr g(GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                         nullptr, nullptr, nullptr));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Frames, 1u);
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    for (uint32_t y = 0; y < q.height; ++y)
      EXPECT_EQ(std::memcmp(g->OutBuffer + y * g->OutPitch, q.pixels.data() + y * q.width, q.width),
                0)
          << "row " << y;
    EXPECT_EQ(std::memcmp(g->Palette, q.palette.data(), q.palette.size()), 0);
  }
}

}  // namespace
