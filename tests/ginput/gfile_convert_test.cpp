// Delivery of the frame at hand into OutBuffer, on records set up by hand:
// 32-bit output from every depth, the Direct, Remap and Nearest paths of
// 8-bit output with their tables, and the window copy with padding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ginput/gfile_convert.h"
#include "ginput/gfile_geometry.h"
#include "ginput/gfile_stages.h"
#include "qovutil.h"
#include "support/gfile_test_helpers.h"

using namespace qov::ginput;

namespace {

using qovtest::GFilePtr;

// A zeroed record as GFileOpen leaves it, for a source of width x height at
// the given depth, unscaled, with a window at (x, y) of the given size (0 =
// the image size). The caller's pixels become the frame at hand (top-down).
struct RecordSetup {
  uint32_t width = 4, height = 3, depth = 8;
  int32_t x = 0, y = 0;
  uint32_t windowWidth = 0, windowHeight = 0;
  bool trueColour = true;
  bool keepAlpha = false;
  uint32_t paletteMode = 0;
  uint32_t paletteFirst = 0, paletteCount = 256;
  uint32_t staticColours = 0;
};

// The frame a source would hand on: `pixels`, packed rows of s's size.
FrameAtHand frameOf(const RecordSetup& s, std::vector<uint8_t>& pixels, const GFile& g) {
  const uint32_t pitch = s.depth == 4 ? (s.width + 1) / 2 : s.width * s.depth / 8;
  return {pixels.data(), static_cast<int32_t>(pitch), s.depth, s.width, s.height, g.SourcePalette};
}

GFilePtr makeRecord(const RecordSetup& s, std::vector<uint8_t>& pixels) {
  auto* g = static_cast<GFile*>(utilmalloc(sizeof(GFile)));
  std::memset(g, 0, sizeof *g);
  g->Image = &g->ImageDesc;
  g->AlphaImage = &g->AlphaImageDesc;
  g->ExeHandle = -1;
  g->Kind = GFILE_KIND_RAW;  // no source to close
  g->TrueColour = s.trueColour ? 1 : 0;
  g->KeepAlpha = s.keepAlpha ? 1 : 0;
  g->PaletteMode = s.paletteMode;
  g->PaletteInterval = 65536;
  g->PaletteFirst = s.paletteFirst;
  g->PaletteCount = s.paletteCount;
  g->StaticColours = s.staticColours;
  g->SourceWidth = g->ScaledWidth = s.width;
  g->SourceHeight = g->ScaledHeight = s.height;
  g->WindowWidth = s.windowWidth ? s.windowWidth : s.width;
  g->WindowHeight = s.windowHeight ? s.windowHeight : s.height;
  const AxisFit columns = fitAxis(s.x, g->WindowWidth, s.width);
  const AxisFit rows = fitAxis(s.y, g->WindowHeight, s.height);
  g->VisibleWidth = columns.visible;
  g->PadLeft = columns.padBefore;
  g->PadRight = columns.padAfter;
  g->CropX = columns.crop;
  g->VisibleHeight = rows.visible;
  g->PadTop = rows.padBefore;
  g->PadBottom = rows.padAfter;
  g->CropY = rows.crop;
  const uint32_t pitch = s.depth == 4 ? (s.width + 1) / 2 : s.width * s.depth / 8;
  pixels.resize(size_t{pitch} * s.height + 4);
  setFrameAtHand(*g, frameOf(s, pixels, *g));
  return GFilePtr(g);
}

uint32_t outPixel(const GFile& g, uint32_t x, uint32_t y) {
  uint32_t v;
  std::memcpy(&v, g.OutBuffer + size_t{y} * g.OutPitch + 4 * size_t{x}, 4);
  return v;
}

uint8_t outIndex(const GFile& g, uint32_t x, uint32_t y) {
  return g.OutBuffer[size_t{y} * g.OutPitch + x];
}

void setColour(uint8_t* palette, uint32_t entry, uint8_t r, uint8_t g, uint8_t b) {
  palette[3 * entry] = r;
  palette[3 * entry + 1] = g;
  palette[3 * entry + 2] = b;
}

void greyPalette(uint8_t* palette) {
  for (uint32_t i = 0; i < 256; ++i)
    setColour(palette, i, static_cast<uint8_t>(i), static_cast<uint8_t>(i),
              static_cast<uint8_t>(i));
}

// ---- 32-bit output ------------------------------------------------------------------

TEST(GFileConvert, TrueColourFromEveryDepth) {
  struct Case {
    uint32_t depth;
    bool keepAlpha;
    std::vector<uint8_t> pixel;  // the first pixel's bytes
    uint32_t expected;
  };
  const Case cases[] = {
      // 5-5-5: red 31, green 1, blue 16 -> shifted left by 3, no bit copy.
      {16, false, {0x30, 0x7C}, 0x00F80880},
      {16, true, {0x30, 0xFC}, 0x00F80880},  // bit 15 is never alpha
      {24, false, {0x10, 0x20, 0x30}, 0x00302010},
      {32, false, {0x10, 0x20, 0x30, 0x80}, 0x00302010},
      {32, true, {0x10, 0x20, 0x30, 0x80}, 0x80302010},
      {8, true, {7}, 0x00150E07},  // SourcePalette entry 7: 21, 14, 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " alpha " << c.keepAlpha);
    RecordSetup s;
    s.depth = c.depth;
    s.keepAlpha = c.keepAlpha;
    std::vector<uint8_t> pixels;
    GFilePtr g = makeRecord(s, pixels);
    for (uint32_t i = 0; i < 256; ++i)
      setColour(g->SourcePalette, i, static_cast<uint8_t>(3 * i), static_cast<uint8_t>(2 * i),
                static_cast<uint8_t>(i));
    // The same pixel at the top-left and the bottom-right.
    const size_t bytes = c.pixel.size();
    std::memcpy(pixels.data(), c.pixel.data(), bytes);
    std::memcpy(pixels.data() + (pixels.size() - 4) - bytes, c.pixel.data(), bytes);
    ASSERT_TRUE(deliverFrame(*g));
    EXPECT_EQ(g->OutPitch, 16u);
    EXPECT_EQ(outPixel(*g, 0, 0), c.expected);
    EXPECT_EQ(outPixel(*g, 3, 2), c.expected);
  }
}

TEST(GFileConvert, FourBitFramesUnpackLowNibbleFirst) {
  // Pixels 0x1, 0x2 | 0x3, 0x4 in bytes 0x21, 0x43; the window starts at an
  // odd column.
  for (bool trueColour : {true, false}) {
    SCOPED_TRACE(trueColour);
    RecordSetup s;
    s.depth = 4;
    s.width = 4;
    s.height = 1;
    s.x = 1;
    s.windowWidth = 3;
    s.trueColour = trueColour;
    std::vector<uint8_t> pixels;
    GFilePtr g = makeRecord(s, pixels);
    greyPalette(g->SourcePalette);
    pixels[0] = 0x21;
    pixels[1] = 0x43;
    ASSERT_TRUE(deliverFrame(*g));
    for (uint32_t x = 0; x < 3; ++x) {
      const uint32_t v = x + 2;
      if (trueColour) {
        EXPECT_EQ(outPixel(*g, x, 0), v * 0x010101u) << x;
      } else {
        EXPECT_EQ(outIndex(*g, x, 0), v) << x;
      }
    }
  }
}

// ---- 8-bit output ---------------------------------------------------------------------

TEST(GFileConvert, DirectPathCopiesIndexesAndTakesTheSourcePalette) {
  RecordSetup s;
  s.trueColour = false;
  std::vector<uint8_t> pixels;
  GFilePtr g = makeRecord(s, pixels);
  for (size_t i = 0; i < 12; ++i)
    pixels[i] = static_cast<uint8_t>(i * 21);
  for (uint32_t i = 0; i < 256; ++i)
    setColour(g->SourcePalette, i, static_cast<uint8_t>(255 - i), 0, static_cast<uint8_t>(i / 2));
  ASSERT_TRUE(takesSourcePalette(*g));
  ASSERT_TRUE(deliverFrame(*g));
  EXPECT_EQ(g->OutPitch, 4u);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(outIndex(*g, x, y), pixels[y * 4 + x]);
  }
  EXPECT_EQ(0, std::memcmp(g->Palette, g->SourcePalette, 768));
  EXPECT_EQ(g->PaletteUpdated, 1u);
  EXPECT_EQ(g->RemapTable, nullptr);
  EXPECT_EQ(g->ColourCache, nullptr);

  // Any one setting away from the plain case leaves the Direct path.
  struct Change {
    const char* what;
    void (*apply)(GFile&);
    bool takesSource;
  };
  const Change changes[] = {
      {"palette mode", [](GFile& r) { r.PaletteMode = 1; }, false},
      {"interval", [](GFile& r) { r.PaletteInterval = 31999; }, false},
      {"palette file", [](GFile& r) { std::strcpy(r.PaletteFile, "x.bmp"); }, false},
      {"static colours", [](GFile& r) { r.StaticColours = 1; }, true},
      {"range start", [](GFile& r) { r.PaletteFirst = 1; }, true},
      {"range count", [](GFile& r) { r.PaletteCount = 255; }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> own;
    GFilePtr h = makeRecord(s, own);
    c.apply(*h);
    EXPECT_EQ(takesSourcePalette(*h), c.takesSource);
    Converter converter;
    ASSERT_TRUE(prepareConverter(*h, converter));
    EXPECT_EQ(converter, Converter::kRemap);
    EXPECT_NE(h->RemapTable, nullptr);
  }
}

TEST(GFileConvert, RemapScoresColourFirstThenIndexDistance) {
  uint8_t source[768] = {};
  uint8_t palette[768] = {};
  uint8_t table[256];
  // Entries 4 and 8 of the range 4-8 hold the colour of source index 6,
  // which the range's own entry 6 does not: equal scores (index distance 2);
  // the visit starts at 6 and wraps, so 8 is met first and kept.
  setColour(source, 6, 50, 60, 70);
  setColour(palette, 4, 50, 60, 70);
  setColour(palette, 8, 50, 60, 70);
  setColour(palette, 6, 51, 60, 70);
  // Source index 200 lies outside the range: of the two exact colours the
  // nearer index wins.
  setColour(source, 200, 50, 60, 70);
  // Source index 5: its own slot is one step off in colour (256 x 1); the
  // exact colour of the next entry scores 1.
  setColour(source, 5, 51, 60, 70);
  setColour(palette, 5, 52, 60, 70);
  buildRemapTable(source, palette, PaletteRange{4, 9}, table);
  EXPECT_EQ(table[6], 8);
  EXPECT_EQ(table[200], 8);  // |200 - 8| < |200 - 4|
  EXPECT_EQ(table[5], 6);
  // Black source colours outside the range: entry 7 is black and nearest.
  EXPECT_EQ(table[0], 7);
  EXPECT_EQ(table[255], 7);

  // An empty range leaves the indexes alone.
  buildRemapTable(source, palette, PaletteRange{9, 9}, table);
  for (uint32_t j = 0; j < 256; ++j)
    ASSERT_EQ(table[j], j);
}

// 8-bit output of one row holding every index once, over grey source colours.
GFilePtr indexRamp(RecordSetup s, std::vector<uint8_t>& pixels) {
  s.trueColour = false;
  s.width = 256;
  s.height = 1;
  GFilePtr g = makeRecord(s, pixels);
  greyPalette(g->SourcePalette);
  for (uint32_t i = 0; i < 256; ++i)
    pixels[i] = static_cast<uint8_t>(i);
  return g;
}

TEST(GFileConvert, RemapIntoARangeOfTheSourcePalette) {
  RecordSetup s;
  s.paletteFirst = 16;
  s.paletteCount = 32;
  std::vector<uint8_t> pixels;
  GFilePtr g = indexRamp(s, pixels);
  ASSERT_TRUE(deliverFrame(*g));
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t expected = i < 16 ? 16 : i >= 48 ? 47 : i;
    ASSERT_EQ(outIndex(*g, i, 0), expected) << i;
  }
  ASSERT_NE(g->RemapTable, nullptr);

  // A new source palette (greys turned by 128) rebuilds the table: the
  // range now holds greys 144-175.
  for (uint32_t i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i + 128);
    setColour(g->SourcePalette, i, v, v, v);
  }
  ASSERT_TRUE(deliverFrame(*g));
  EXPECT_EQ(outIndex(*g, 30, 0), 30);
  EXPECT_EQ(outIndex(*g, 100, 0), 47);  // grey 228
  EXPECT_EQ(outIndex(*g, 200, 0), 16);  // grey 72
  EXPECT_EQ(outIndex(*g, 0, 0), 16);    // grey 128
}

TEST(GFileConvert, StaticColoursGoIntoThePaletteAndTheRemap) {
  RecordSetup s;
  s.staticColours = 1;
  std::vector<uint8_t> pixels;
  GFilePtr g = indexRamp(s, pixels);
  ASSERT_TRUE(deliverFrame(*g));

  const struct {
    uint32_t entry;
    uint8_t r, g, b;
  } statics[] = {{0, 0, 0, 0},         {1, 128, 0, 0},       {7, 192, 192, 192},
                 {8, 192, 220, 192},   {9, 166, 202, 240},   {246, 255, 251, 240},
                 {247, 160, 160, 164}, {248, 128, 128, 128}, {249, 255, 0, 0},
                 {254, 0, 255, 255},   {255, 255, 255, 255}};
  for (const auto& c : statics) {
    EXPECT_EQ(g->Palette[3 * c.entry], c.r) << c.entry;
    EXPECT_EQ(g->Palette[3 * c.entry + 1], c.g) << c.entry;
    EXPECT_EQ(g->Palette[3 * c.entry + 2], c.b) << c.entry;
  }
  // Grey 5: black (entry 0) and grey 10 (entry 10) are equally near and
  // equally far in index; the visit from 5 upwards meets 10 first.
  EXPECT_EQ(outIndex(*g, 5, 0), 10);
  // Grey 250: white (255) and grey 245 tie the same way; 255 comes first.
  EXPECT_EQ(outIndex(*g, 250, 0), 255);
  EXPECT_EQ(outIndex(*g, 246, 0), 245);
  EXPECT_EQ(outIndex(*g, 128, 0), 128);
  EXPECT_EQ(outIndex(*g, 0, 0), 0);
}

TEST(GFileConvert, NearestColourOnASmallPaletteWithItsCache) {
  RecordSetup s;
  s.trueColour = false;
  s.paletteMode = 1;
  s.paletteCount = 4;
  s.depth = 24;
  s.width = 4;
  s.height = 1;
  std::vector<uint8_t> pixels;
  GFilePtr g = makeRecord(s, pixels);
  setColour(g->Palette, 1, 255, 0, 0);
  setColour(g->Palette, 2, 0, 255, 0);
  setColour(g->Palette, 3, 0, 0, 255);
  const uint8_t bgr[4][3] = {{10, 10, 250}, {30, 200, 10}, {0, 0, 0}, {200, 40, 40}};
  for (uint32_t i = 0; i < 4; ++i)
    std::memcpy(&pixels[3 * i], bgr[i], 3);
  ASSERT_TRUE(deliverFrame(*g));
  EXPECT_EQ(outIndex(*g, 0, 0), 1);
  EXPECT_EQ(outIndex(*g, 1, 0), 2);
  EXPECT_EQ(outIndex(*g, 2, 0), 0);
  EXPECT_EQ(outIndex(*g, 3, 0), 3);
  ASSERT_NE(g->ColourCache, nullptr);
  EXPECT_EQ(g->RemapTable, nullptr);
  auto* cache = reinterpret_cast<uint16_t*>(g->ColourCache);
  const uint32_t redKey = colourKey(0x00FA0A0A);
  EXPECT_EQ(redKey, (250u >> 2) * 4096 + (10u >> 2) * 64 + (10u >> 2));
  EXPECT_EQ(cache[redKey], 256 + 1);
  EXPECT_EQ(cache[colourKey(0x00102030)], 0);  // never seen

  // A known key is taken from the cache, not matched again...
  cache[redKey] = 256 + 3;
  ASSERT_TRUE(deliverFrame(*g));
  EXPECT_EQ(outIndex(*g, 0, 0), 3);
  // ...until the palette changes, which clears the cache.
  setColour(g->Palette, 2, 0, 250, 0);
  ASSERT_TRUE(deliverFrame(*g));
  EXPECT_EQ(outIndex(*g, 0, 0), 1);
  EXPECT_EQ(outIndex(*g, 1, 0), 2);
}

TEST(GFileConvert, NearestEntryRules) {
  uint8_t palette[768] = {};
  setColour(palette, 2, 100, 100, 100);
  setColour(palette, 3, 100, 100, 100);
  setColour(palette, 4, 104, 100, 100);
  // Equal scores: the first entry wins.
  EXPECT_EQ(nearestEntry(colourKey(0x00666464), palette, PaletteRange{0, 5}), 2);
  // Channels are compared at 6 bits: 100 and 103 are the same.
  EXPECT_EQ(nearestEntry(colourKey(0x00676464), palette, PaletteRange{3, 5}), 3);
  EXPECT_EQ(nearestEntry(colourKey(0x00686464), palette, PaletteRange{0, 5}), 4);
  EXPECT_EQ(nearestEntry(colourKey(0), palette, PaletteRange{2, 5}), 2);
  EXPECT_EQ(nearestEntry(colourKey(0), palette, PaletteRange{5, 5}), 0);
  // 16-bit pixels give their 5-bit channels shifted left by one.
  EXPECT_EQ(colourKey(0x00F80880), 62u * 4096 + 2u * 64 + 32u);

  const uint16_t* d = squaredDifferences();
  EXPECT_EQ(d[64 * 63 + 0], 3969);
  EXPECT_EQ(d[64 * 5 + 9], 16);
  EXPECT_EQ(d[64 * 9 + 5], 16);
}

// ---- the window -----------------------------------------------------------------------

TEST(GFileConvert, WindowCopyWithPadding) {
  struct Case {
    int32_t x, y;
    uint32_t windowWidth, windowHeight;
  };
  const Case cases[] = {
      {-2, -1, 8, 6},  // padding on every side
      {1, 1, 3, 2},    // inside
      {2, 1, 4, 4},    // right and bottom padding
      {-3, 0, 2, 3},   // wholly left of the image
      {9, 0, 3, 3},    // wholly right
      {0, -10, 4, 5},  // wholly above
      {0, 5, 4, 2},    // wholly below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.x << "," << c.y << " " << c.windowWidth << "x" << c.windowHeight);
    RecordSetup s;
    s.depth = 32;
    s.width = 6;
    s.height = 4;
    s.x = c.x;
    s.y = c.y;
    s.windowWidth = c.windowWidth;
    s.windowHeight = c.windowHeight;
    std::vector<uint8_t> pixels;
    GFilePtr g = makeRecord(s, pixels);
    // Pixel (x, y) holds 0x00yyxx01, never 0.
    for (uint32_t y = 0; y < 4; ++y) {
      for (uint32_t x = 0; x < 6; ++x) {
        const uint32_t v = (y << 16) | (x << 8) | 1;
        std::memcpy(&pixels[4 * (y * 6 + x)], &v, 4);
      }
    }
    ASSERT_TRUE(deliverFrame(*g));
    EXPECT_EQ(g->OutPitch, c.windowWidth * 4);
    for (uint32_t wy = 0; wy < c.windowHeight; ++wy) {
      for (uint32_t wx = 0; wx < c.windowWidth; ++wx) {
        const int64_t ix = int64_t{c.x} + wx;
        const int64_t iy = int64_t{c.y} + wy;
        const bool inside = ix >= 0 && ix < 6 && iy >= 0 && iy < 4;
        const uint32_t expected = inside ? static_cast<uint32_t>((iy << 16) | (ix << 8) | 1) : 0;
        ASSERT_EQ(outPixel(*g, wx, wy), expected) << wx << "," << wy;
      }
    }
  }
}

TEST(GFileConvert, OutBufferRowsComeInFours) {
  RecordSetup s;
  s.trueColour = false;
  s.width = 5;
  s.height = 5;
  std::vector<uint8_t> pixels;
  GFilePtr g = makeRecord(s, pixels);
  ASSERT_TRUE(ensureOutBuffer(*g));
  EXPECT_EQ(g->OutPitch, 5u);
  // 8 rows: the buffer's last byte is there and zero.
  EXPECT_EQ(g->OutBuffer[5 * 8 - 1], 0);
  uint8_t* first = g->OutBuffer;
  ASSERT_TRUE(ensureOutBuffer(*g));
  EXPECT_EQ(g->OutBuffer, first);
}

TEST(GFileConvert, NothingIsCopiedWithoutAFrame) {
  RecordSetup s;
  std::vector<uint8_t> pixels;
  GFilePtr g = makeRecord(s, pixels);
  std::memset(pixels.data(), 0xAB, pixels.size());
  clearFrameAtHand(*g);
  ASSERT_TRUE(deliverFrame(*g));
  for (uint32_t i = 0; i < 4 * 3; ++i)
    ASSERT_EQ(outPixel(*g, i % 4, i / 4), 0u);
}

// The stages read one byte a pixel: a 4-bit frame is unpacked into a work
// frame before them, and only then filtered.
TEST(GFileConvert, FourBitFramesAreUnpackedBeforeTheStages) {
  RecordSetup s;
  s.depth = 4;
  s.width = 5;
  s.height = 2;
  std::vector<uint8_t> pixels;
  GFilePtr g = makeRecord(s, pixels);
  greyPalette(g->SourcePalette);
  // Row pitch 3 bytes: pixels 1..5 and 6..10.
  const uint8_t bytes[6] = {0x21, 0x43, 0x05, 0x76, 0x98, 0x0A};
  std::memcpy(pixels.data(), bytes, sizeof bytes);
  FrameSettings settings;
  settings.brightness = 300;
  processFrame(*g, frameOf(s, pixels, *g), settings);
  EXPECT_EQ(g->FrameDepth, 32u);
  ASSERT_TRUE(deliverFrame(*g));
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(outPixel(*g, x, y), (1 + x + 5 * y) * 3 * 0x010101u) << x << "," << y;
  }
}

}  // namespace
