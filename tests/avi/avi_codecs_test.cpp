// The AVI codec registry: format blocks, the uncompressed, YUV and RLE
// decompressors byte for byte on hand-made frames, Motion-JPEG against
// libjpeg-turbo decoding the same bytes, and compress/decompress round trips.
#include "platform/avi/avi_codecs.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace {

using namespace qov::avi;
using Bytes = std::vector<uint8_t>;

// Masks, colour table and image size keep their defaults until a test sets them. A negative height
// means rows stored top-down.
VideoFormat format(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
  VideoFormat f;
  f.width = width;
  f.height = height;
  f.bitCount = bits;
  f.compression = compression;
  return f;
}

// Output row `row` counted from the top, as bytes.
Bytes topRow(const Decompressor& d, uint32_t row) {
  // The output runs bottom-up, so the top row is the last in memory: with height 2, row 0 is at 1
  // x pitch. Padding up to the pitch is left out.
  const uint8_t* p = d.pixels() + size_t{uint32_t(d.height()) - 1 - row} * d.pitch();
  return Bytes(p, p + size_t(d.width()) * d.bitCount() / 8);
}

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(AviFormat, BlocksReadBackAndPaletteChangesRoundTrip) {
  VideoFormat f = format(5, -3, 16, kBiBitfields);
  f.redMask = 0xF800;
  f.greenMask = 0x07E0;
  f.blueMask = 0x001F;
  // Five 2-byte pixels are 10 bytes, padded to 12; three rows make 36.
  f.sizeImage = 36;
  const Bytes block = serializeVideoFormat(f);
  // A 40-byte header and three 4-byte masks.
  ASSERT_EQ(block.size(), 52u);
  VideoFormat back;
  ASSERT_TRUE(parseVideoFormat(block, back));
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, -3);
  EXPECT_EQ(back.compression, kBiBitfields);
  EXPECT_EQ(back.greenMask, 0x07E0u);
  EXPECT_EQ(back.sizeImage, 36u);

  VideoFormat p = format(2, 2, 8, kBiRgb);
  // Fewer than the 256 colours 8 bits allow, so clrUsed has to say how many follow: 40 + 3 x 4 =
  // 52 bytes.
  p.clrUsed = 3;
  p.colourTable = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const Bytes pb = serializeVideoFormat(p);
  ASSERT_EQ(pb.size(), 52u);
  ASSERT_TRUE(parseVideoFormat(pb, back));
  EXPECT_EQ(back.colourTable, p.colourTable);
  // A table cut short is kept as far as it goes; a short header is refused.
  ASSERT_TRUE(parseVideoFormat(std::span(pb).first(46), back));
  // 46 bytes leave 6 after the header: one whole 4-byte entry is kept and the 2 odd bytes are
  // dropped.
  EXPECT_EQ(back.colourTable.size(), 4u);
  EXPECT_FALSE(parseVideoFormat(std::span(pb).first(39), back));

  const Bytes change = buildPaletteChange(254, Bytes{10, 20, 30, 0, 40, 50, 60, 0});
  // First entry, count, two zero bytes, then the colours. The chunk stores red first while the
  // table stores blue first, so 10, 20, 30 turns into 30, 20, 10, and parsing turns it back.
  EXPECT_EQ(change, (Bytes{254, 2, 0, 0, 30, 20, 10, 0, 60, 50, 40, 0}));
  uint32_t first = 0;
  Bytes bgrx;
  ASSERT_TRUE(parsePaletteChange(change, first, bgrx));
  EXPECT_EQ(first, 254u);
  EXPECT_EQ(bgrx, (Bytes{10, 20, 30, 0, 40, 50, 60, 0}));
  Bytes pastTheEnd = change;
  // Two entries from 255 on would need an entry 256, and a table ends at 255.
  pastTheEnd[0] = 255;
  EXPECT_FALSE(parsePaletteChange(pastTheEnd, first, bgrx));
  EXPECT_FALSE(parsePaletteChange(std::span(change).first(11), first, bgrx));
}

TEST(AviDecompressor, RefusesWhatItCannotDecode) {
  VideoFormat holes = format(4, 4, 16, kBiBitfields);
  holes.redMask = 0xF00F;  // not contiguous
  holes.greenMask = 0x07E0;
  holes.blueMask = 0x0010;
  VideoFormat wide = format(4, 4, 16, kBiBitfields);
  wide.redMask = 0x1F0000;  // past 16 bits
  wide.greenMask = 0x07E0;
  wide.blueMask = 0x1F;
  // Covers an unknown code, a zero width or height, a bit count with no layout, bitfields at 24
  // bits, RLE8 at 4 bits or top-down, a picture of 300000 x 100000 bytes, and unusable masks.
  // Refusal is a null pointer from the lookup, before there is a decoder that could fail.
  for (const VideoFormat& f :
       {format(4, 4, 24, makeFourcc('X', 'V', 'I', 'D')), format(0, 4, 24, kBiRgb),
        format(4, 0, 24, kBiRgb), format(4, 4, 12, kBiRgb), format(4, 4, 24, kBiBitfields),
        format(4, 4, 4, kBiRle8), format(4, -4, 8, kBiRle8), format(100000, 100000, 24, kBiRgb),
        holes, wide})
    EXPECT_EQ(findDecompressor(f), nullptr) << f.bitCount << " " << f.compression;
}

// A 3 x 2 picture in every uncompressed layout, stored bottom-up and
// top-down; the expected rows are written out by hand.
struct DibCase {
  const char* name;
  VideoFormat format;
  Bytes topRowStored, bottomRowStored;  // each padded to a multiple of 4
  Bytes top, bottom;                    // the output rows
};

TEST(AviDecompressor, UncompressedDibsByteForByte) {
  VideoFormat rgb565 = format(3, 2, 16, kBiBitfields);
  rgb565.redMask = 0xF800;
  rgb565.greenMask = 0x07E0;
  rgb565.blueMask = 0x001F;
  // Red sits in the lowest byte here, the reverse of the output's order, so stored 1, 2, 3, 4 has
  // to come out as 3, 2, 1, 0.
  VideoFormat rgbx32 = format(3, 2, 32, kBiBitfields);
  rgbx32.redMask = 0x000000FF;
  rgbx32.greenMask = 0x0000FF00;
  rgbx32.blueMask = 0x00FF0000;
  // Sources up to 8 bits give one index byte per pixel, deeper ones blue, green, red and a fourth
  // byte. Channels of 5 or 6 bits widen by repeating their top bits: 5-bit 16 gives 128 + 4 = 132,
  // 6-bit 32 gives 128 + 2 = 130. The fourth byte is kept for plain 32-bit input (4, 8, 12) and is
  // 0 in the other deep cases.
  const std::vector<DibCase> cases = {
      {"1 bit", format(3, 2, 1, kBiRgb), {0xA0, 0, 0, 0}, {0x60, 0, 0, 0}, {1, 0, 1}, {0, 1, 1}},
      {"4 bits",
       format(3, 2, 4, kBiRgb),
       {0x12, 0x30, 0, 0},
       {0xFE, 0xD0, 0, 0},
       {1, 2, 3},
       {15, 14, 13}},
      {"8 bits",
       format(3, 2, 8, kBiRgb),
       {7, 8, 9, 0},
       {200, 201, 202, 0},
       {7, 8, 9},
       {200, 201, 202}},
      // 5-5-5: 0x7FFF white, 0x7C00 red, 0x0001 the smallest blue.
      {"16 bits 5-5-5",
       format(3, 2, 16, kBiRgb),
       {0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x00, 0, 0},
       {0xE0, 0x03, 0x10, 0x42, 0x00, 0x00, 0, 0},
       {255, 255, 255, 0, 0, 0, 255, 0, 8, 0, 0, 0},
       {0, 255, 0, 0, 132, 132, 132, 0, 0, 0, 0, 0}},
      // 5-6-5: 0x07E0 green, 0x0020 the smallest green, 0xF81F magenta.
      {"16 bits 5-6-5",
       rgb565,
       {0xE0, 0x07, 0x20, 0x00, 0x1F, 0xF8, 0, 0},
       {0x00, 0x00, 0x10, 0x84, 0xFF, 0xFF, 0, 0},
       {0, 255, 0, 0, 0, 4, 0, 0, 255, 0, 255, 0},
       {0, 0, 0, 0, 132, 130, 132, 0, 255, 255, 255, 0}},
      {"24 bits",
       format(3, 2, 24, kBiRgb),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
       {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0},
       {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0},
       {9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}},
      {"32 bits",
       format(3, 2, 32, kBiRgb),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {"32 bits red in the low byte",
       rgbx32,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
       {3, 2, 1, 0, 7, 6, 5, 0, 11, 10, 9, 0},
       {15, 14, 13, 0, 19, 18, 17, 0, 23, 22, 21, 0}},
  };
  for (const DibCase& c : cases) {
    for (const bool topDown : {false, true}) {
      VideoFormat f = c.format;
      if (topDown) f.height = -f.height;
      auto d = findDecompressor(f);
      ASSERT_NE(d, nullptr) << c.name;
      // The frame begins with its first stored row: the bottom one for a positive height, the top
      // one for a negative height. The expected output is the same for both.
      Bytes stored = topDown ? c.topRowStored : c.bottomRowStored;
      const Bytes& second = topDown ? c.bottomRowStored : c.topRowStored;
      stored.insert(stored.end(), second.begin(), second.end());
      ASSERT_TRUE(d->decode(stored)) << c.name;
      EXPECT_EQ(topRow(*d, 0), c.top) << c.name << (topDown ? " top-down" : "");
      EXPECT_EQ(topRow(*d, 1), c.bottom) << c.name << (topDown ? " top-down" : "");
      EXPECT_EQ(le32(d->dib()), 40u);
      EXPECT_EQ(int32_t(le32(d->dib() + 8)), 2);  // bottom-up whatever the source
      EXPECT_EQ(d->dib()[14], c.format.bitCount <= 8 ? 8 : 32);
      // A short frame converts the rows it has and says so.
      EXPECT_FALSE(d->decode(std::span(stored).first(stored.size() - 1))) << c.name;
    }
  }
}

TEST(AviDecompressor, PaletteSourcesCarryTheirColourTable) {
  VideoFormat f = format(2, 1, 4, kBiRgb);
  f.colourTable = {10, 20, 30, 0, 40, 50, 60, 0};
  auto d = findDecompressor(f);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(le32(d->dib() + 32), 256u);  // colours used
  EXPECT_EQ(d->pixels() - d->dib(), 40 + 1024);
  EXPECT_EQ(Bytes(d->dib() + 40, d->dib() + 52), (Bytes{10, 20, 30, 0, 40, 50, 60, 0, 0, 0, 0, 0}));
  d->setColours(255, Bytes{1, 2, 3, 9, 4, 5, 6, 0});  // the second entry is past the table
  // Entry 255 starts at 255 x 4 = 1020. Its fourth byte came in as 9 and must be stored as 0.
  EXPECT_EQ(Bytes(d->dib() + 40 + 1020, d->dib() + 40 + 1024), (Bytes{1, 2, 3, 0}));
}

// The fast YUV converters' colours, written out independently.
Bytes yuvPixel(int y, int cb, int cr) {
  // Luma below 16 counts as 16; 235 gives 19077 x 219 / 16384 = 254. The divisions cut towards
  // zero, also for negative chroma: cb 90 adds 66120 x -38 / 32768 = -76 to blue, where a right
  // shift would give -77.
  const int l = 19077 * std::max(y - 16, 0) / 16384;
  auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
  return {clamp(l + 66120 * (cb - 128) / 32768),
          clamp(l + 12827 * (128 - cb) / 32768 + 26656 * (128 - cr) / 32768),
          clamp(l + 52291 * (cr - 128) / 32768), 0};
}

TEST(AviDecompressor, YuvLayoutsGiveTheConvertersColours) {
  // A 3 x 2 picture: luma per pixel, one chroma pair per two pixels across
  // (per row for 4:2:2, per two rows for 4:2:0).
  const int luma[2][3] = {{16, 100, 235}, {60, 128, 200}};
  // Indexed by row, then by pair. The two rows hold different values, so chroma read from the
  // wrong row gives other colours.
  const int cb[2][2] = {{90, 200}, {128, 30}};
  const int cr[2][2] = {{240, 60}, {128, 180}};
  auto expected = [&](int row, bool shared) {
    Bytes out;
    for (int x = 0; x < 3; ++x) {
      // 4:2:0 layouts have one chroma row for both picture rows, so row 1 takes row 0's. x / 2
      // gives pixel 2 the second pair, though that pair has just one pixel inside the width.
      const int c = shared ? 0 : row;
      const Bytes p = yuvPixel(luma[row][x], cb[c][x / 2], cr[c][x / 2]);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  // Rows packed tight, or (padded) each padded to 4 bytes.
  auto planar = [&](bool yv12, bool padded = false) {
    // Tight planes take 6 + 2 + 2 = 10 bytes, padded ones 8 + 4 + 4 = 16, and the decoder has to
    // accept both under the same format. The filler 99 would give wrong colours if it were read as
    // a sample.
    Bytes b;
    for (auto& row : luma) {
      for (int v : row)
        b.push_back(uint8_t(v));
      if (padded) b.push_back(99);
    }
    Bytes u = {uint8_t(cb[0][0]), uint8_t(cb[0][1])};
    Bytes v = {uint8_t(cr[0][0]), uint8_t(cr[0][1])};
    if (padded) {
      u.insert(u.end(), {99, 99});
      v.insert(v.end(), {99, 99});
    }
    // YV12 stores the cr plane before the cb plane, I420 the other way round.
    for (const Bytes* plane : yv12 ? std::vector{&v, &u} : std::vector{&u, &v})
      b.insert(b.end(), plane->begin(), plane->end());
    return b;
  };
  auto packed = [&](bool uyvy) {
    Bytes b;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        const uint8_t y0 = uint8_t(luma[r][2 * c]);
        const uint8_t y1 = c == 1 ? 0 : uint8_t(luma[r][2 * c + 1]);  // past the width
        const uint8_t u = uint8_t(cb[r][c]), v = uint8_t(cr[r][c]);
        // A 4-byte group covers two pixels, so 3 pixels need two groups and a row takes 8 bytes.
        // UYVY starts with chroma, YUY2 with luma.
        const Bytes group = uyvy ? Bytes{u, y0, v, y1} : Bytes{y0, u, y1, v};
        b.insert(b.end(), group.begin(), group.end());
      }
    return b;
  };
  struct Case {
    uint32_t fourcc;
    Bytes frame;
    bool sharedChroma;
  };
  for (const Case& c :
       {Case{kFourccI420, planar(false), true}, Case{kFourccYv12, planar(true), true},
        Case{kFourccI420, planar(false, true), true}, Case{kFourccYuy2, packed(false), false},
        Case{kFourccUyvy, packed(true), false}}) {
    // 12 bits is passed for the packed layouts too, though they take 16 per pixel; the layout has
    // to follow from the code.
    auto d = findDecompressor(format(3, 2, 12, c.fourcc));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->decode(c.frame));
    EXPECT_EQ(topRow(*d, 0), expected(0, c.sharedChroma)) << c.fourcc;
    EXPECT_EQ(topRow(*d, 1), expected(1, c.sharedChroma)) << c.fourcc;
    EXPECT_FALSE(d->decode(std::span(c.frame).first(9)));  // shorter than any layout
  }
}

struct RleCase {
  const char* name;
  uint32_t compression;
  Bytes frame;
  bool clean;
  Bytes rows[3];  // 4 x 3 picture, top row first
};

TEST(AviDecompressor, RleFramesDrawWithinTheBitmap) {
  // A count and a value draw a run; after a 0, 0 ends the line, 1 ends the bitmap, 2 moves right
  // and up by the next two bytes, and a count from 3 copies that many pixels, padded to an even
  // number of bytes. Drawing starts at the bottom row. In the delta case 0, 2, 1, 1, 2, 9 steps to
  // column 1 of the middle row and draws two 9s there.
  const std::vector<RleCase> cases = {
      {"RLE8 runs, literal, end of line and bitmap",
       kBiRle8,
       {1, 5, 0, 3, 7, 8, 9, 0, /* line */ 0, 0, 4, 1, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1},
       true,
       {{4, 5, 6, 0}, {1, 1, 1, 1}, {5, 7, 8, 9}}},
      {"RLE8 delta", kBiRle8, {0, 2, 1, 1, 2, 9, 0, 1}, true, {{0}, {0, 9, 9, 0}, {0}}},
      {"RLE8 run past the row is clipped", kBiRle8, {9, 3, 0, 1}, false, {{0}, {0}, {3, 3, 3, 3}}},
      {"RLE8 pixels below the bitmap", kBiRle8, {0, 2, 0, 3, 1, 6, 0, 1}, false, {{0}, {0}, {0}}},
      {"RLE8 cut literal draws what is there",
       kBiRle8,
       {0, 4, 1, 2},
       false,
       {{0}, {0}, {1, 2, 0, 0}}},
      {"RLE8 cut delta", kBiRle8, {1, 4, 0, 2, 1}, false, {{0}, {0}, {4, 0, 0, 0}}},
      {"RLE4 run alternates nibbles, odd literal padded",
       kBiRle4,
       {3, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 1, 0xF0, 0, 1},
       true,
       {{0}, {10, 11, 12, 15}, {1, 2, 1, 0}}},
      {"RLE4 delta past the right edge",
       kBiRle4,
       {0, 2, 9, 0, 2, 0x55, 0, 1},
       false,
       {{0}, {0}, {0}}},
  };
  for (const RleCase& c : cases) {
    VideoFormat f = format(4, 3, c.compression == kBiRle4 ? 4 : 8, c.compression);
    auto d = findDecompressor(f);
    ASSERT_NE(d, nullptr) << c.name;
    // The picture is compared below even when false is expected, as the part that fits still
    // counts: a run of 9 in a 4-pixel row has to fill the 4.
    EXPECT_EQ(d->decode(c.frame), c.clean) << c.name;
    for (uint32_t r = 0; r < 3; ++r) {
      Bytes want = c.rows[r];
      // Rows written as {0} grow to four zeros, so pixels that no code reached are expected to be
      // 0 in a new decoder's picture.
      want.resize(4, 0);
      EXPECT_EQ(topRow(*d, r), want) << c.name << " row " << r;
    }
  }
}

TEST(AviDecompressor, RleDeltaFramesKeepThePreviousPicture) {
  auto d = findDecompressor(format(3, 2, 8, kBiRle8));
  ASSERT_NE(d, nullptr);
  // Draws 1s in the bottom row and 2s in the top row; the next frame moves by (1, 1) to the top
  // row's middle pixel.
  ASSERT_TRUE(d->decode(Bytes{3, 1, 0, 0, 3, 2, 0, 1}));
  ASSERT_TRUE(d->decode(Bytes{0, 2, 1, 1, 1, 7, 0, 1}));  // one pixel changes
  EXPECT_EQ(topRow(*d, 0), (Bytes{2, 7, 2}));
  EXPECT_EQ(topRow(*d, 1), (Bytes{1, 1, 1}));
  ASSERT_TRUE(d->decode({}));  // a zero-length frame repeats
  EXPECT_EQ(topRow(*d, 0), (Bytes{2, 7, 2}));
}

// ---- Motion-JPEG -----------------------------------------------------------

// A smooth test picture, bgr rows top first.
Bytes testPicture(uint32_t w, uint32_t h) {
  Bytes p(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t{y} * w + x) * 3];
      px[0] = uint8_t(x * 255 / w);
      px[1] = uint8_t(y * 255 / h);
      // Red rises from 128 to 191 and drops back where x + y reaches a multiple of 64, so larger
      // pictures have hard diagonal edges; blue and green are plain ramps.
      px[2] = uint8_t(128 + (x + y) % 64);
    }
  return p;
}

// libjpeg-turbo straight: encode bgr rows, and decode to bgrx rows.
Bytes jpegEncode(const Bytes& bgr, uint32_t w, uint32_t h, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  // The standard handler ends the process on a fatal error, so these helpers need input that
  // libjpeg accepts.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  // The defaults depend on the input colour space, so that has to be set first; the quality call
  // then replaces the default tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(&bgr[size_t{c.next_scanline} * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller. `out` and `size`
  // hold their final values once compression has finished, so the copy is made here and the buffer
  // freed after it.
  Bytes result(out, out + size);
  free(out);
  return result;
}

Bytes jpegDecode(const Bytes& jpeg, uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  // Must come after the header is read, which sets a default, and before decompression starts,
  // which also fixes the output size.
  c.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&c);
  w = c.output_width;
  h = c.output_height;
  Bytes out(size_t{w} * h * 4);
  while (c.output_scanline < h) {
    JSAMPROW row = &out[size_t{c.output_scanline} * w * 4];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// The decoded frame as bgr rows, top first (the fourth byte dropped).
Bytes frameBgr(const Decompressor& d) {
  Bytes out;
  for (uint32_t r = 0; r < uint32_t(d.height()); ++r) {
    const Bytes row = topRow(d, r);
    for (size_t i = 0; i < row.size(); i += 4)
      out.insert(out.end(), &row[i], &row[i] + 3);
  }
  return out;
}

Bytes dropFourth(const Bytes& bgrx) {
  Bytes out;
  for (size_t i = 0; i + 3 < bgrx.size(); i += 4)
    out.insert(out.end(), &bgrx[i], &bgrx[i] + 3);
  return out;
}

// The same frame as capture programs store it: no Huffman table segments,
// and an "AVI1" application segment after the start-of-image marker.
Bytes withoutHuffmanTables(const Bytes& jpeg) {
  // The segment's length of 16 counts its own 2 bytes, the 4 letters and 10 zeros, but not the
  // marker.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t at = 2;
  // Walks the segments from after the start-of-image marker up to start-of-scan (0xDA). The length
  // is big-endian and leaves out the 2 marker bytes, hence 2 + length for a whole segment. Those
  // marked 0xC4 hold the Huffman tables and are dropped; from start-of-scan on the bytes are
  // copied unchanged.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] != 0xC4) out.insert(out.end(), &jpeg[at], &jpeg[at] + 2 + length);
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
  return out;
}

TEST(AviMotionJpeg, DecodesAsLibjpegDoesWithOrWithoutHuffmanTables) {
  // Neither side is a multiple of 8, so the last blocks in both directions lie partly outside the
  // picture.
  const uint32_t w = 45, h = 30;
  const Bytes jpeg = jpegEncode(testPicture(w, h), w, h, 85);
  uint32_t dw = 0, dh = 0;
  const Bytes reference = dropFourth(jpegDecode(jpeg, dw, dh));
  ASSERT_EQ(dw, w);
  const Bytes avi1 = withoutHuffmanTables(jpeg);
  ASSERT_EQ(
      std::search(avi1.begin(), avi1.end(), std::begin({0xFF, 0xC4}), std::end({0xFF, 0xC4})) -
          avi1.begin(),
      ptrdiff_t(avi1.size()))
      << "the frame still has a Huffman table";
  for (const uint32_t fourcc : {kFourccMjpg, makeFourcc('m', 'j', 'p', 'g')}) {
    auto d = findDecompressor(format(int32_t(w), int32_t(h), 24, fourcc));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->decode(jpeg));
    EXPECT_EQ(frameBgr(*d), reference);
    // Clears the picture between the two decodes; otherwise the second comparison could pass on
    // pixels left over from the first.
    std::fill(const_cast<uint8_t*>(d->pixels()), const_cast<uint8_t*>(d->pixels()) + w * h * 4, 0);
    ASSERT_TRUE(d->decode(avi1));
    EXPECT_EQ(frameBgr(*d), reference);
  }
}

TEST(AviMotionJpeg, DamagedFramesFailCleanly) {
  const Bytes jpeg = jpegEncode(testPicture(32, 16), 32, 16, 75);
  auto d = findDecompressor(format(32, 16, 24, kFourccMjpg));
  ASSERT_NE(d, nullptr);
  // libjpeg by itself treats data that ends early as a warning and fills in the rest, but here a
  // cut frame has to count as a failure.
  EXPECT_FALSE(d->decode(std::span(jpeg).first(jpeg.size() / 2)));
  EXPECT_FALSE(d->decode(Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_FALSE(d->decode(jpegEncode(testPicture(200, 16), 200, 16, 75)));  // far too wide
  EXPECT_TRUE(d->decode(jpeg));  // and the decoder still works
}

TEST(AviMotionJpeg, TwoFieldFramesAreWoven) {
  const uint32_t w = 16, h = 8;
  const Bytes white(w * h / 2 * 3, 255), black(w * h / 2 * 3, 0);
  Bytes frame = jpegEncode(white, w, h / 2, 95);
  const Bytes second = jpegEncode(black, w, h / 2, 95);
  // Two complete JPEG images, each 4 rows high, follow one another in a single frame whose format
  // says 8 rows.
  frame.insert(frame.end(), second.begin(), second.end());
  auto d = findDecompressor(format(w, h, 24, kFourccMjpg));
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->decode(frame));
  for (uint32_t r = 0; r < h; ++r)
    EXPECT_EQ(topRow(*d, r)[1], r % 2 ? 0 : 255) << r;
}

// ---- compressors -------------------------------------------------------------

// A bottom-up DIB of the test picture at 24 or 32 bits, or 8 bits with a
// grey colour table.
Bytes testDib(uint32_t w, uint32_t h, uint32_t bits, Bytes& table) {
  const Bytes picture = testPicture(w, h);
  const uint32_t pitch = dibPitch(int32_t(w), bits);
  Bytes dib(size_t{pitch} * h, 0);
  table.clear();
  for (uint32_t i = 0; i < 256; ++i)
    table.insert(table.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = &picture[(size_t{y} * w + x) * 3];
      // h - 1 - y puts the top-first picture into bottom-up order. The buffer starts zeroed, so
      // row padding and the fourth byte of 32-bit pixels stay 0.
      uint8_t* out = &dib[size_t{h - 1 - y} * pitch + x * bits / 8];
      if (bits == 8)
        out[0] = px[1];
      else
        std::memcpy(out, px, 3);
    }
  return dib;
}

TEST(AviCompressor, ListsFullFramesFirstAndFindsByName) {
  const auto list = listCompressors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, CompressorKind::kFullFrames);
  EXPECT_FALSE(list[0].hasQuality);
  EXPECT_EQ(list[1].kind, CompressorKind::kMotionJpeg);
  EXPECT_TRUE(list[1].hasQuality);
  ASSERT_NE(findCompressor("MJPEG"), nullptr);
  EXPECT_EQ(findCompressor("MJPEG")->kind, CompressorKind::kMotionJpeg);
  EXPECT_EQ(findCompressor("raw")->kind, CompressorKind::kFullFrames);
  EXPECT_EQ(findCompressor("h264"), nullptr);
  // A top-down format for full frames and 16-bit input for Motion-JPEG are refused with a null
  // pointer.
  EXPECT_EQ(createCompressor(CompressorKind::kFullFrames, 0, format(4, -4, 24, kBiRgb)), nullptr);
  EXPECT_EQ(createCompressor(CompressorKind::kMotionJpeg, 90, format(4, 4, 16, kBiRgb)), nullptr);
}

TEST(AviCompressor, FullFramesRoundTripExactly) {
  // 7 pixels leave row padding at 8 bits (7 to 8 bytes) and at 24 bits (21 to 24), but none at 32.
  const uint32_t w = 7, h = 5;
  for (const uint16_t bits : {8, 24, 32}) {
    Bytes table;
    const Bytes dib = testDib(w, h, bits, table);
    auto c = createCompressor(CompressorKind::kFullFrames, 0, format(w, h, bits, kBiRgb));
    ASSERT_NE(c, nullptr);
    CompressedFrame frame;
    ASSERT_TRUE(c->compress(dib, table, frame));
    EXPECT_TRUE(frame.keyFrame);
    EXPECT_EQ(frame.bytes, dib);
    // The same frame object is passed in and its bytes are decoded further down, so a refused
    // picture must leave them as they were.
    EXPECT_FALSE(c->compress(std::span(dib).first(dib.size() - 1), table, frame));
    // The stream's format block describes the frames, colour table and all.
    VideoFormat stored;
    // Goes through the serialised block instead of using outputFormat() directly, so the colour
    // table has to survive writing and parsing.
    ASSERT_TRUE(parseVideoFormat(serializeVideoFormat(c->outputFormat()), stored));
    EXPECT_EQ(stored.sizeImage, dib.size());
    auto d = findDecompressor(stored);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->decode(frame.bytes));
    const uint32_t outBits = bits == 8 ? 8 : 32;
    ASSERT_EQ(d->bitCount(), outBits);
    // Both sides run bottom-up, so row r matches row r. Above 8 bits three bytes are compared,
    // since 24-bit input has no fourth.
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(
            0, std::memcmp(d->pixels() + size_t{r} * d->pitch() + x * outBits / 8,
                           &dib[size_t{r} * dibPitch(w, bits) + x * bits / 8], bits == 8 ? 1 : 3));
    if (bits == 8) {
      EXPECT_EQ(Bytes(d->dib() + 40, d->dib() + 40 + 1024), table);
    }
  }
}

TEST(AviCompressor, MotionJpegRoundTripsCloselyAtItsQuality) {
  const uint32_t w = 64, h = 48;
  for (const uint16_t bits : {8, 24, 32}) {
    Bytes table;
    const Bytes dib = testDib(w, h, bits, table);
    size_t previous = 0;
    // The lower quality comes first because the size check compares with the run before;
    // `previous` starts again at 0 for each bit depth.
    for (const int quality : {30, 90}) {
      auto c = createCompressor(CompressorKind::kMotionJpeg, quality, format(w, h, bits, kBiRgb));
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->outputFormat().compression, kFourccMjpg);
      EXPECT_EQ(c->outputFormat().bitCount, 24);
      CompressedFrame frame;
      ASSERT_TRUE(c->compress(dib, table, frame));
      ASSERT_TRUE(c->compress(dib, table, frame));  // a second frame from the same compressor
      EXPECT_TRUE(frame.keyFrame);
      EXPECT_GT(frame.bytes.size(), previous) << "a higher quality takes more bytes";
      previous = frame.bytes.size();
      auto d = findDecompressor(c->outputFormat());
      ASSERT_NE(d, nullptr);
      ASSERT_TRUE(d->decode(frame.bytes));
      uint32_t jw = 0, jh = 0;
      EXPECT_EQ(frameBgr(*d), dropFourth(jpegDecode(frame.bytes, jw, jh)));
      EXPECT_EQ(jw, w);
      EXPECT_EQ(jh, h);
      uint64_t error = 0;
      for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x)
          for (uint32_t k = 0; k < 3; ++k) {
            const uint8_t* src = &dib[size_t{r} * dibPitch(w, bits) + x * bits / 8];
            // An 8-bit source pixel is an index, so its colour comes from the table; the deeper
            // ones hold the channel itself.
            const int want = bits == 8 ? table[src[0] * 4 + k] : src[k];
            error +=
                uint64_t(std::abs(int(d->pixels()[size_t{r} * d->pitch() + x * 4 + k]) - want));
          }
      // Mean absolute error per channel over 64 x 48 x 3 = 9216 samples: the sum must stay below
      // 18432 at quality 90 and 55296 at 30.
      EXPECT_LT(double(error) / (w * h * 3), quality == 90 ? 2.0 : 6.0) << bits << " " << quality;
    }
  }
}

// ---- the RLE fuzz corpus ---------------------------------------------------------
//
// The seeds of fuzz/corpus/fuzz_avi_rle: three bytes of format (bit 0 RLE4,
// width - 1, height - 1), then one frame. Written again with
//   test_avi --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'

const std::filesystem::path kCorpus =
    std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_avi_rle";

struct Seed {
  const char* name;
  Bytes bytes;
};

std::vector<Seed> seeds() {
  // rle8_every_code starts 0, 7, 3: RLE8, 8 wide, 4 high. Its frame holds runs, an odd literal
  // with its pad byte, a delta, line ends, an even literal and the end of the bitmap. The overrun
  // seeds ask for more than fits, such as a run of 40 in a row of 4.
  return {
      {"rle8_every_code", {0, 7, 3, 3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1,
                           1, 4, 9, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 1}},
      {"rle8_overruns", {0, 3, 1, 40, 7, 0, 2, 200, 200, 3, 1, 0, 0, 0, 0, 0, 0, 9, 9}},
      {"rle4_every_code",
       {1, 8, 2, 5, 0x12, 0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 0, 0, 2, 2, 0, 3, 0x77, 0, 1}},
      {"rle4_overruns", {1, 2, 2, 0, 9, 1, 2, 3, 4, 5, 0, 2, 255, 255, 8, 0x11}},
  };
}

// Writes into the source tree, so it is disabled and has to be asked for as above. Run it after a
// change to seeds(), or SeedsAreCheckedIn fails.
TEST(AviRleCorpus, DISABLED_WriteSeeds) {
  std::filesystem::create_directories(kCorpus);
  for (const Seed& seed : seeds())
    qovtest::writeFile((kCorpus / seed.name).string(), seed.bytes);
}

TEST(AviRleCorpus, SeedsAreCheckedIn) {
  for (const Seed& seed : seeds())
    EXPECT_EQ(qovtest::readFile((kCorpus / seed.name).string()), seed.bytes) << seed.name;
}

}  // namespace
