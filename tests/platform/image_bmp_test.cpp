// BMP reading checked against the reference tool's decoding of the same
// files (written by it, or reshaped here into variants it does not write),
// BMP writing checked by the reference tool reading our files, and corrupt
// or truncated files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/image/bmp_pcx_tga.h"
#include "support/image_fixtures.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;
using Bytes = std::vector<uint8_t>;

// At a width of 37, rows of 1, 4, 8, 16 and 24 bits do not end on a 4-byte boundary (37 x 3 is 111
// bytes, stored as 112), so a loader that ignores row padding shows up. The height differs from
// the width, which exposes swapped sizes.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Reads a little-endian value without a bounds check, so the caller must know that both bytes
// exist.
uint32_t rd16(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}
uint32_t rd32(const Bytes& b, size_t at) {
  return rd16(b, at) | (rd16(b, at + 2) << 16);
}
// Stores the low byte first: 0x01020304 becomes 04 03 02 01. It overwrites bytes that are already
// there and does not lengthen the file.
void wr32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class BmpTest : public PictureSuite<BmpTest, kWidth, kHeight> {};

struct MadeCase {
  const char* name;
  // Passed to the reference tool, which makes the file, while `prefix` picks the BMP variant it
  // writes.
  const char* options;
  const char* prefix;
  int bits;
  // The value expected in the header: 0 for plain pixels, 1 for 8-bit run-length coding, 3 for
  // colours described by bit masks.
  uint32_t compression;
  // Whether the alpha channel is compared as well.
  bool alpha;
};

// The alpha ramps run along the columns, along the rows and diagonally, so rows or columns in the
// wrong order change the alpha as well as the colours.
const MadeCase kMadeCases[] = {
    {"mono", "-monochrome", "BMP3:", 1, 0, false},
    {"colours16", "-colors 16 -compress none", "BMP3:", 4, 0, false},
    {"palette", "-type palette -compress none", "BMP3:", 8, 0, false},
    {"palette_rle8", "-type palette -compress RLE", "BMP3:", 8, 1, false},
    {"rgb24", "-type truecolor", "BMP3:", 24, 0, false},
    {"rgba32_v3", "-alpha on -channel A -fx 'i/w' +channel -define bmp3:alpha=true", "BMP3:", 32, 0,
     true},
    {"rgba32_v4", "-alpha on -channel A -fx 'j/h' +channel -define bmp:format=bmp4", "BMP:", 32, 3,
     true},
    {"rgba32_v5", "-alpha on -channel A -fx '(i+j)/(w+h)' +channel", "BMP:", 32, 3, true},
    {"rgb565", "-define bmp:subtype=RGB565", "BMP:", 16, 3, false},
    {"rgb555", "-define bmp:subtype=RGB555", "BMP:", 16, 3, false},
    // Alpha of one bit: see OneBitAlphaIsClearOrOpaque.
    {"argb1555", "-alpha on -channel A -fx 'i<w/2' +channel -define bmp:subtype=ARGB1555",
     "BMP:", 16, 3, false},
    {"os2_colours16", "-colors 16", "BMP2:", 4, 0, false},
    {"os2_palette", "-type palette", "BMP2:", 8, 0, false},
    {"os2_rgb24", "-type truecolor", "BMP2:", 24, 0, false},
};

class BmpMadeFiles : public BmpTest, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(BmpMadeFiles, InfoAndPixelsMatchTheReference) {
  const MadeCase& c = GetParam();
  const std::string path = made(std::string(c.name) + ".bmp", c.options, c.prefix);
  BmpInfo info{};
  ASSERT_EQ(bmpinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, kWidth);
  EXPECT_EQ(info.Height, kHeight);
  EXPECT_EQ(info.BitsPerPixel, c.bits);
  EXPECT_EQ(info.Compression, c.compression);
  // The number of palette entries may be smaller than the depth allows, depending on the picture:
  // a 4-bit file may report anything from 2 to 16.
  if (c.bits <= 8) {
    EXPECT_GE(info.Colours, 2);
    EXPECT_LE(info.Colours, 1 << c.bits);
  }
  // The check returns a description of what differs, so an empty string means agreement and a
  // failure prints the reason.
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadbmp, c.bits <= 8, c.alpha), "");
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, BmpMadeFiles, ::testing::ValuesIn(kMadeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The reference tool reads a set 1-bit alpha as half opacity; it means
// opaque.
TEST_F(BmpTest, OneBitAlphaIsClearOrOpaque) {
  const std::string path =
      made("a1555.bmp", "-alpha on -channel A -fx 'i<w/2' +channel -define bmp:subtype=ARGB1555",
           "BMP:");
  Rgba ref;
  ASSERT_TRUE(magickRgba(path, ref));
  ScopedImage image(kWidth, kHeight, 32);
  // Alpha is delivered twice: in the fourth channel of the 32-bit image and in this separate 8-bit
  // one. Both are checked below.
  ScopedImage alpha(kWidth, kHeight, 8);
  const Bytes bytes = readFile(path);
  ASSERT_EQ(qov::image::bmpLoadMem(bytes.data(), bytes.size(), image.get(), alpha.get()),
            QOV_IMG_OK);
  const Rgba got = rgbaOf(*image, kWidth, kHeight);
  const Bytes alphaBytes = bytesOf(*alpha, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Doubling x keeps the middle column right. The tool's w/2 is 18.5, so column 18 is still
      // opaque (36 < 37) and column 19 is clear; an integer kWidth / 2 would move the edge to 18.
      const uint8_t want = 2 * x < kWidth ? 255 : 0;
      // The reference serves only to tell set from clear here, because its value for a set bit is
      // not 255.
      ASSERT_EQ(ref.at(x, y)[3] != 0, want != 0) << x << "," << y;
      ASSERT_EQ(got.at(x, y)[3], want) << x << "," << y;
      ASSERT_EQ(alphaBytes[y * kWidth + x], want) << x << "," << y;
    }
  }
}

// ---- variants the reference tool reads but does not write ------------------

size_t rowBytes(const Bytes& b) {
  // The header length at offset 14 tells the layouts apart: the 12-byte header has 16-bit sizes
  // and its bit count at 24, the longer ones 32-bit sizes and the count at 28.
  const uint32_t header = rd32(b, 14);
  const uint32_t width = header == 12 ? rd16(b, 18) : rd32(b, 18);
  const uint32_t bits = header == 12 ? rd16(b, 24) : rd16(b, 28);
  // Rounds up to whole 32-bit words: 37 pixels of 24 bits are 888 bits, (888 + 31) / 32 is 28
  // words, and so a row takes 112 bytes.
  return ((width * bits + 31) / 32) * 4;
}

// Rows stored top first, with a negative height.
Bytes topDown(const Bytes& in) {
  Bytes out(in);
  // The input must be stored bottom first, with a positive height; with a negative one the loop
  // below would copy nothing.
  const int32_t height = static_cast<int32_t>(rd32(in, 22));
  const size_t row = rowBytes(in);
  const size_t data = rd32(in, 10);
  // Row 0 of the input, the bottom of the picture, goes to place 22 of 23, and the last row to
  // place 0. Whole padded rows move, so the file keeps its length and its size fields stay valid.
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(in.begin() + data + y * row, row, out.begin() + data + (height - 1 - y) * row);
  wr32(out, 22, static_cast<uint32_t>(-height));
  return out;
}

// A longer header cut down to the 40-byte one, given `compression`; the bit
// masks (when kept) follow it.
Bytes shortHeader(const Bytes& in, uint32_t compression, bool masks) {
  const uint32_t header = rd32(in, 14);
  // Keeps the 14-byte file header and the first 40 bytes of the long header, whose fields have the
  // same places in the short one.
  Bytes out(in.begin(), in.begin() + 14 + 40);
  wr32(out, 14, 40);
  wr32(out, 30, compression);
  // In the longer headers the red, green and blue masks follow the first 40 bytes, at offsets 54
  // to 65. The short header keeps them at the same offsets, but as data after the header.
  if (masks) out.insert(out.end(), in.begin() + 54, in.begin() + 66);
  out.insert(out.end(), in.begin() + 14 + header, in.end());
  // The pixels move forward by what was cut out, and their offset must follow. For a header of 124
  // bytes that is 84 bytes, or 72 when the 12 bytes of masks are kept.
  const uint32_t shrink = static_cast<uint32_t>(in.size() - out.size());
  wr32(out, 2, static_cast<uint32_t>(out.size()));
  wr32(out, 10, rd32(in, 10) - shrink);
  return out;
}

// A 24-bit file widened to 32 bits with every fourth byte zero.
Bytes zeroAlpha32(const Bytes& in) {
  const uint32_t width = rd32(in, 18);
  const uint32_t height = rd32(in, 22);
  // The input rows carry padding, 112 bytes for 111 of pixels, so they are stepped over with this
  // length and not with 3 x width.
  const size_t inRow = rowBytes(in);
  // Relies on a 40-byte header without a colour table, where the pixels start right at 54.
  Bytes out(in.begin(), in.begin() + 54);
  wr32(out, 10, 54);
  // The low byte of the 16-bit depth field is enough, since the high byte is zero for 24 as well
  // as for 32.
  out[28] = 32;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t at = 54 + y * inRow;
    for (uint32_t x = 0; x < width; ++x) {
      // The three colour bytes are copied in their stored order and the zero follows as the
      // fourth. Pixels of 4 bytes fill whole words, so the new rows need no padding.
      out.insert(out.end(), in.begin() + at + 3 * x, in.begin() + at + 3 * x + 3);
      out.push_back(0);
    }
  }
  wr32(out, 2, static_cast<uint32_t>(out.size()));
  // The size of the pixels alone: 37 x 4 x 23 is 3404 bytes.
  wr32(out, 34, static_cast<uint32_t>(out.size() - 54));
  return out;
}

// A 4-bit file re-coded with run-length packets: stretches of three or more
// equal pixels as coded runs, others as absolute runs of 3-6 pixels (so both
// padded and unpadded ones occur), a last pixel or two as a coded pair.
Bytes rle4(const Bytes& in) {
  const uint32_t width = rd32(in, 18);
  const uint32_t height = rd32(in, 22);
  const size_t data = rd32(in, 10);
  const size_t row = rowBytes(in);
  // The headers and the colour table are taken over unchanged, so the pixel offset stays valid;
  // just the compression and size fields are patched.
  Bytes out(in.begin(), in.begin() + data);
  wr32(out, 30, 2);
  auto px = [&](uint32_t x, uint32_t y) -> uint8_t {
    // A pair taken at the last column asks for one pixel beyond the row, which must read as 0 and
    // not as padding or as the next row.
    if (x >= width) return 0;
    const uint8_t b = in[data + y * row + x / 2];
    // The left pixel of a byte is in its high four bits, so even columns are shifted down and odd
    // ones masked.
    return x % 2 ? b & 15 : b >> 4;
  };
  auto pair = [&](uint8_t hi, uint8_t lo) { return static_cast<uint8_t>((hi << 4) | lo); };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width;) {
      uint32_t same = 1;
      // The run length is stored in one byte, so it stops at 255.
      while (x + same < width && same < 255 && px(x + same, y) == px(x, y))
        ++same;
      if (same >= 3) {
        // A coded run is a count and a byte whose two halves alternate. Five pixels of index 7
        // become 05 77.
        out.push_back(static_cast<uint8_t>(same));
        out.push_back(pair(px(x, y), px(x, y)));
        x += same;
      } else if (width - x < 3) {
        // Absolute runs cannot be shorter than 3, because 0, 1 and 2 after a zero byte mean line
        // end, picture end and delta. A coded run with two different halves covers one or two
        // leftover pixels instead.
        out.push_back(static_cast<uint8_t>(width - x));
        out.push_back(pair(px(x, y), px(x + 1, y)));
        x = width;
      } else {
        // At least 3 pixels are left at this point, so the limit by the remaining width cannot
        // bring the run below 3.
        const uint32_t n = std::min<uint32_t>(width - x, 3 + x % 4);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(n));
        // Two pixels go into each byte, and with an odd count the low half of the last byte is 0.
        for (uint32_t i = 0; i < n; i += 2)
          out.push_back(pair(px(x + i, y), i + 1 < n ? px(x + i + 1, y) : 0));
        // Absolute data must fill an even number of bytes. Runs of 3 or 4 pixels take 2 bytes and
        // need nothing, runs of 5 or 6 take 3 and get a zero.
        if (((n + 1) / 2) % 2) out.push_back(0);
        x += n;
      }
    }
    // 0 0 ends each row, the last one included, and 0 1 after the loop ends the picture.
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  wr32(out, 2, static_cast<uint32_t>(out.size()));
  wr32(out, 34, static_cast<uint32_t>(out.size() - data));
  return out;
}

struct ReshapedCase {
  const char* name;
  const char* options;
  const char* prefix;
  // Takes the bytes of the file the tool made and returns those of the variant.
  std::function<Bytes(const Bytes&)> reshape;
  bool indexed;
  bool alpha;
};

// The case without masks uses compression 0, where 16-bit pixels mean 5 bits a colour; its source
// therefore has to be RGB555. The 565 layout cannot be told without masks, so that case keeps
// them.
const ReshapedCase kReshapedCases[] = {
    {"top_down_palette", "-type palette -compress none", "BMP3:", topDown, true, false},
    {"top_down_rgb24", "-type truecolor", "BMP3:", topDown, false, false},
    {"top_down_mono", "-monochrome", "BMP3:", topDown, true, false},
    {"rle4", "-colors 16 -compress none", "BMP3:", rle4, true, false},
    {"header40_masks565", "-define bmp:subtype=RGB565",
     "BMP:", [](const Bytes& b) { return shortHeader(b, 3, true); }, false, false},
    {"header40_plain555", "-define bmp:subtype=RGB555",
     "BMP:", [](const Bytes& b) { return shortHeader(b, 0, false); }, false, false},
    {"rgb32_zero_alpha", "-type truecolor", "BMP3:", zeroAlpha32, false, true},
};

class BmpReshapedFiles : public BmpTest, public ::testing::WithParamInterface<ReshapedCase> {};

TEST_P(BmpReshapedFiles, PixelsMatchTheReference) {
  const ReshapedCase& c = GetParam();
  const std::string source = made(std::string(c.name) + "_src.bmp", c.options, c.prefix);
  const std::string path = file(std::string(c.name) + ".bmp");
  // The variant goes to a file of its own, and the reference decodes that file, so the expected
  // pixels do not depend on the reshaping code being right.
  writeFile(path, c.reshape(readFile(source)));
  BmpInfo info{};
  ASSERT_EQ(bmpinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, kWidth);
  // A top-down file stores -23, and the height is still reported as 23.
  EXPECT_EQ(info.Height, kHeight);
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadbmp, c.indexed, c.alpha), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BmpReshapedFiles, ::testing::ValuesIn(kReshapedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Deltas, line ends before the last column, and an early picture end: the
// pixels they skip are index 0; absolute runs with odd byte counts are padded.
TEST(BmpRle, SkippedPixelsAreIndexZero) {
  Bytes f = {'B', 'M'};
  putLe32(f, 0);
  putLe32(f, 0);
  // The pixels start after the file header, the info header and four colours of 4 bytes: 14 + 40 +
  // 16 = 70.
  putLe32(f, 14 + 40 + 4 * 4);
  putLe32(f, 40);
  putLe32(f, 6);  // width
  putLe32(f, 4);  // height
  putLe16(f, 1);
  putLe16(f, 8);
  putLe32(f, 1);  // RLE8
  for (int i = 0; i < 3; ++i)
    putLe32(f, 0);
  putLe32(f, 4);
  putLe32(f, 0);
  // Colours are stored as blue, green, red and a spare byte, so 0xFF0000, written low byte first,
  // is pure red. The check of Palette[3] at the end rests on this.
  for (uint32_t c : {0x000000u, 0x0000FFu, 0x00FF00u, 0xFF0000u})
    putLe32(f, c);
  // Bottom row: 3 x index 1, absolute (2, 3, 1), line end.
  for (int b : {3, 1, 0, 3, 2, 3, 1, 0, 0, 0})
    f.push_back(static_cast<uint8_t>(b));
  // Second row: delta 2 right and 1 up, then 2 x index 3 on the third row,
  // line end.
  for (int b : {0, 2, 2, 1, 2, 3, 0, 0})
    f.push_back(static_cast<uint8_t>(b));
  // Fourth (top) row: index 2 at column 0, then the picture ends.
  for (int b : {1, 2, 0, 1})
    f.push_back(static_cast<uint8_t>(b));

  ScopedImage image(6, 4, 8);
  // The image starts with a value that no pixel of the file has, so a skipped pixel that the
  // loader did not set to 0 would show as 0xEE.
  std::memset(image->Pixels, 0xEE, static_cast<size_t>(image->Pitch) * 4);
  ASSERT_EQ(qov::image::bmpLoadMem(f.data(), f.size(), image.get(), nullptr), QOV_IMG_OK);
  // The file stores the bottom row first and the image has the top one first. After the second
  // row's start the delta moves to column 2 of the third row, so the two 3s stand there, and the
  // rest of both rows is 0.
  const Bytes expected = {
      2, 0, 0, 0, 0, 0,  // top
      0, 0, 3, 3, 0, 0,  // after the delta
      0, 0, 0, 0, 0, 0,  // jumped over by the delta
      1, 1, 1, 2, 3, 1,  // bottom
  };
  EXPECT_EQ(bytesOf(*image, 6, 4), expected);
  EXPECT_EQ(image->Colours, 4);
  EXPECT_EQ(image->Palette[3].Red, 0xFF);
}

// ---- clipping --------------------------------------------------------------

TEST_F(BmpTest, SmallerImageGetsTheTopLeftAndLargerKeepsTheRest) {
  const std::string path = made("clip.bmp", "-type truecolor", "BMP3:");
  Rgba ref;
  ASSERT_TRUE(magickRgba(path, ref));

  ScopedImage small(10, 7, 24);
  ASSERT_EQ(loadbmp(path.c_str(), small.get()), QOV_IMG_OK);
  // Alpha is left out of the comparison, as the 24-bit image has none.
  EXPECT_EQ(diffRgba(ref.crop(10, 7), rgbaOf(*small, 10, 7), false), "");

  ScopedImage large(kWidth + 5, kHeight + 4, 32);
  // Fills the image with a known value, so that the margin of 5 columns and 4 rows can be checked
  // for stray writes.
  std::memset(large->Pixels, 0x5A, static_cast<size_t>(large->Pitch) * large->Height);
  ASSERT_EQ(loadbmp(path.c_str(), large.get()), QOV_IMG_OK);
  const Rgba all = rgbaOf(*large, kWidth + 5, kHeight + 4);
  EXPECT_EQ(diffRgba(ref, all.crop(kWidth, kHeight), false), "");
  for (int y = 0; y < kHeight + 4; ++y)
    for (int x = 0; x < kWidth + 5; ++x)
      if (x >= kWidth || y >= kHeight) {
        ASSERT_EQ(all.at(x, y)[0], 0x5A) << x << "," << y;
      }
}

// ---- writing -----------------------------------------------------------------

class BmpWriter : public BmpTest, public ::testing::WithParamInterface<int> {};

TEST_P(BmpWriter, ReferenceReadsBackEveryPixel) {
  const int bits = GetParam();
  Rgba picture;
  ASSERT_TRUE(magickRgba(file("base.png"), picture));
  // Gives the picture an alpha that changes from column to column. The largest value is 36 x 7 =
  // 252, so it does not wrap in a byte.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture.px[4 * (y * kWidth + x) + 3] = static_cast<uint8_t>(x * 7);

  ScopedImage colour(kWidth, kHeight, 32);
  fillImage(*colour, picture);
  ScopedImage image(kWidth, kHeight, bits);
  if (bits == 8) {
    // An 8-bit image cannot be filled from true colour directly, so the picture goes through the
    // 32-bit one and is reduced to a palette.
    ASSERT_EQ(convertrgbtopal(image.get(), colour.get(), 200), QOV_IMG_OK);
  } else {
    fillImage(*image, picture);
  }
  // Taken from the image after any reduction to a palette, so the colours lost there do not count
  // against the writer.
  const Rgba expected = rgbaOf(*image, kWidth, kHeight);
  const std::string path = file("written" + std::to_string(bits) + ".bmp");
  ASSERT_EQ(savebmp(path.c_str(), image.get(), 0), QOV_IMG_OK);

  BmpInfo info{};
  ASSERT_EQ(bmpinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.BitsPerPixel, bits);
  EXPECT_EQ(info.Compression, 0u);
  Rgba back;
  ASSERT_TRUE(magickRgba(path, back));
  EXPECT_EQ(diffRgba(expected, back, bits == 32), "");
  // The check above had the reference read our file; this one sets our loader against the
  // reference on the same file, so writer and loader cannot share a mistake unnoticed.
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadbmp, bits == 8, bits == 32), "");

  if (bits == 8) {
    // Indexes and colour table come back unchanged.
    ScopedImage again(kWidth, kHeight, 8);
    ASSERT_EQ(loadbmp(path.c_str(), again.get()), QOV_IMG_OK);
    EXPECT_EQ(bytesOf(*again, kWidth, kHeight), bytesOf(*image, kWidth, kHeight));
    EXPECT_EQ(again->Colours, image->Colours);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpWriter, ::testing::Values(8, 24, 32));

TEST(BmpWriterArgs, RefusesWhatItCannotWrite) {
  TempDir dir;
  const std::string path = dir.file("x.bmp");
  ScopedImage image(4, 4, 24);
  // The third argument must be 0 for the image that is otherwise accepted; 1 is refused as a bad
  // argument, not as a failed write.
  EXPECT_EQ(savebmp(path.c_str(), image.get(), 1), QOV_IMG_BADARG);
  EXPECT_EQ(savebmp(path.c_str(), nullptr, 0), QOV_IMG_BADARG);
  ScopedImage four(4, 4, 4);
  EXPECT_EQ(savebmp(path.c_str(), four.get(), 0), QOV_IMG_BADARG);
  // The folder does not exist, so the arguments are valid and the failure comes from creating the
  // file.
  EXPECT_EQ(savebmp((dir.file("missing") + "/x.bmp").c_str(), image.get(), 0), QOV_IMG_WRITE);
}

// ---- bad files -----------------------------------------------------------------

const Corruption kCorruptions[] = {
    {"empty", [](Bytes& b) { b.clear(); }, QOV_IMG_BADFORMAT},
    {"magic", [](Bytes& b) { b[1] = 'A'; }, QOV_IMG_BADFORMAT},
    {"header_size_small", [](Bytes& b) { wr32(b, 14, 30); }, QOV_IMG_BADFORMAT},
    {"header_size_past_end", [](Bytes& b) { wr32(b, 14, 100000); }, QOV_IMG_BADFORMAT},
    {"zero_width", [](Bytes& b) { wr32(b, 18, 0); }, QOV_IMG_BADFORMAT},
    {"negative_width", [](Bytes& b) { wr32(b, 18, 0xFFFFFFF0u); }, QOV_IMG_BADFORMAT},
    {"zero_height", [](Bytes& b) { wr32(b, 22, 0); }, QOV_IMG_BADFORMAT},
    {"most_negative_height", [](Bytes& b) { wr32(b, 22, 0x80000000u); }, QOV_IMG_BADFORMAT},
    {"huge_width", [](Bytes& b) { wr32(b, 18, 0x7FFFFFFF); }, QOV_IMG_BADFORMAT},
    {"bits_7", [](Bytes& b) { b[28] = 7; }, QOV_IMG_BADFORMAT},
    {"unknown_compression", [](Bytes& b) { wr32(b, 30, 9); }, QOV_IMG_BADFORMAT},
    {"embedded_jpeg", [](Bytes& b) { wr32(b, 30, 4); }, QOV_IMG_UNSUPPORTED},
    {"rle4_on_8_bits", [](Bytes& b) { wr32(b, 30, 2); }, QOV_IMG_BADFORMAT},
    {"pixels_past_end", [](Bytes& b) { wr32(b, 10, static_cast<uint32_t>(b.size() + 4)); },
     QOV_IMG_BADFORMAT},
    {"pixels_inside_header", [](Bytes& b) { wr32(b, 10, 20); }, QOV_IMG_BADFORMAT},
    {"last_byte_missing", [](Bytes& b) { b.pop_back(); }, QOV_IMG_BADFORMAT},
    {"rle8_stream_cut",
     [](Bytes& b) {
       // The plain pixels are now taken for run-length packets. 23 rows of 40 bytes are 920, so
       // 320 bytes are left of them after the cut.
       wr32(b, 30, 1);
       b.resize(b.size() - 600);
     },
     QOV_IMG_BADFORMAT},
    {"rle8_absolute_run_past_end",
     [](Bytes& b) {
       wr32(b, 30, 1);
       // Keeps the headers, the colour table and two bytes of pixel data. These announce an
       // absolute run of 200 pixels, of which not one byte follows.
       b.resize(rd32(b, 10) + 2);
       b[b.size() - 2] = 0;
       b[b.size() - 1] = 200;
     },
     QOV_IMG_BADFORMAT},
};

class BmpCorrupt : public BmpTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(BmpCorrupt, IsRefused) {
  // The changes above use fixed offsets (14 header length, 18 width, 22 height, 28 depth, 30
  // compression), which hold for this plain 8-bit file with its 40-byte header.
  Bytes bad = readFile(made("good.bmp", "-type palette -compress none", "BMP3:"));
  GetParam().apply(bad);
  expectRefused(std::string(GetParam().name) + ".bmp", bad, loadbmp, bmpinfo, 8,
                GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpCorrupt, ::testing::ValuesIn(kCorruptions),
                         [](const auto& p) { return std::string(p.param.name); });

// Every cut of a plain file fails; cuts of a run-length coded file fail until
// only the picture-end code (which the last line end makes redundant) is
// missing.
TEST_F(BmpTest, TruncatedFilesAreRefused) {
  for (const char* options : {"-type truecolor", "-type palette -compress RLE", "-monochrome"}) {
    const Bytes whole = readFile(made("whole.bmp", options, "BMP3:"));
    const bool rle = rd32(whole, 30) == 1;
    // Plain files are cut to lengths from 0 to one byte short of the whole. For the run-length
    // file the loop ends at three bytes short, because with the last two bytes gone the picture is
    // still complete.
    for (size_t n = 0; n + (rle ? 2 : 0) < whole.size(); ++n) {
      ScopedImage image(kWidth, kHeight, 24);
      ASSERT_NE(qov::image::bmpLoadMem(whole.data(), n, image.get(), nullptr), QOV_IMG_OK)
          << options << " cut to " << n;
    }
  }
}

TEST_F(BmpTest, ColourFilesNeedATrueColourImageAndFilesMustExist) {
  const std::string path = made("colour.bmp", "-type truecolor", "BMP3:");
  ScopedImage image(kWidth, kHeight, 8);
  // The image can hold 8-bit pixels only, and a 24-bit file is not reduced to fit. A missing file,
  // in contrast, has its own code for both functions.
  EXPECT_EQ(loadbmp(path.c_str(), image.get()), QOV_IMG_BADARG);
  EXPECT_EQ(loadbmp(file("none.bmp").c_str(), image.get()), QOV_IMG_NOFILE);
  BmpInfo info{};
  EXPECT_EQ(bmpinfo(file("none.bmp").c_str(), &info), QOV_IMG_NOFILE);
  EXPECT_EQ(bmpinfo(path.c_str(), nullptr), QOV_IMG_BADARG);
  EXPECT_EQ(loadbmp(path.c_str(), nullptr), QOV_IMG_BADARG);
}

}  // namespace
