// PCX reading checked against the reference tool's decoding of the same
// files (written by it, or built here for the 4-bit layouts it does not
// write), PCX writing checked by the reference tool reading our files, and
// corrupt or truncated files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/image/bmp_pcx_tga.h"
#include "support/image_fixtures.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 37;
constexpr int kHeight = 23;

class PcxTest : public PictureSuite<PcxTest, kWidth, kHeight> {};

struct MadeCase {
  const char* name;
  const char* options;
  int bits;
  int planes;
  bool alpha;
};

const MadeCase kMadeCases[] = {
    {"palette", "-type palette", 8, 1, false},
    {"colours16", "-colors 16", 8, 1, false},
    {"rgb24", "-type truecolor", 24, 3, false},
    {"rgba32", "-alpha on -channel A -fx 'i/w' +channel", 32, 4, true},
};

class PcxMadeFiles : public PcxTest, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(PcxMadeFiles, InfoAndPixelsMatchTheReference) {
  const MadeCase& c = GetParam();
  const std::string path = made(std::string(c.name) + ".pcx", c.options);
  PcxInfo info{};
  ASSERT_EQ(pcxinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, kWidth);
  EXPECT_EQ(info.Height, kHeight);
  EXPECT_EQ(info.BitsPerPixel, c.bits);
  EXPECT_EQ(info.Planes, c.planes);
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadpcx, c.bits <= 8, c.alpha), "");
  if (c.alpha) {
    const Bytes bytes = readFile(path);
    Rgba ref;
    ASSERT_TRUE(magickRgba(path, ref));
    ScopedImage image(kWidth, kHeight, 24);
    ScopedImage alpha(kWidth, kHeight, 8);
    ASSERT_EQ(qov::image::pcxLoadMem(bytes.data(), bytes.size(), image.get(), alpha.get()),
              QOV_IMG_OK);
    const Bytes got = bytesOf(*alpha, kWidth, kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i)
      ASSERT_EQ(got[i], ref.px[4 * i + 3]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcxMadeFiles, ::testing::ValuesIn(kMadeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Two-colour pictures take their colours from the header table, and black
// and white when both its entries are the same (often all zero). The
// reference tool shows set bits black whatever the table says, so its
// decoding is the inverse of ours for the files it writes itself (set bits
// for black under a black-then-white table).
TEST_F(PcxTest, TwoColourPicturesFollowTheHeaderTable) {
  const std::string bmp = file("mono.bmp");
  ASSERT_TRUE(magick("'" + file("base.png") + "' -monochrome 'BMP3:" + bmp + "'"));
  const std::string path = made("mono.pcx", "", "", bmp);
  PcxInfo info{};
  ASSERT_EQ(pcxinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.BitsPerPixel, 1);
  EXPECT_EQ(info.Planes, 1);
  Rgba ref;
  ASSERT_TRUE(magickRgba(path, ref));
  for (size_t i = 0; i < ref.px.size(); ++i)
    if (i % 4 != 3) ref.px[i] = static_cast<uint8_t>(255 - ref.px[i]);
  ScopedImage image(kWidth, kHeight, 8);
  ASSERT_EQ(loadpcx(path.c_str(), image.get()), QOV_IMG_OK);
  EXPECT_EQ(image->Colours, 2);
  EXPECT_EQ(diffRgba(ref, rgbaOf(*image, kWidth, kHeight), false), "");

  // Eight pixels 11110000 under different header tables.
  Bytes f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = 1;
  f[8] = 7;
  f[65] = 1;
  f[66] = 2;
  for (int b : {0xC1, 0xF0, 0x00})
    f.push_back(static_cast<uint8_t>(b));
  struct Case {
    uint8_t table[6];
    uint8_t set[3], clear[3];
  };
  for (const Case& c : {Case{{255, 0, 0, 0, 255, 0}, {0, 255, 0}, {255, 0, 0}},
                        Case{{0, 0, 0, 0, 0, 0}, {255, 255, 255}, {0, 0, 0}}}) {
    std::copy_n(c.table, 6, f.begin() + 16);
    ScopedImage small(8, 1, 24);
    ASSERT_EQ(qov::image::pcxLoadMem(f.data(), f.size(), small.get(), nullptr), QOV_IMG_OK);
    const Rgba got = rgbaOf(*small, 8, 1);
    EXPECT_TRUE(std::equal(c.set, c.set + 3, got.at(0, 0)));
    EXPECT_TRUE(std::equal(c.clear, c.clear + 3, got.at(7, 0)));
  }
}

// ---- 16-colour layouts built here ---------------------------------------------

// Run-length codes one scan line the usual way.
void encodeLine(const uint8_t* line, size_t n, Bytes& out) {
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == line[i])
      ++run;
    if (run > 1 || line[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
}

// A 16-colour PCX of an 8-bit image whose indexes are below 16: one plane of
// 4-bit pixels, or four planes of 1 bit.
Bytes sixteenColours(const ImageDesc& image, bool planar) {
  const int w = image.Width;
  const int h = image.Height;
  const int bpl = planar ? ((w + 15) / 16) * 2 : ((w + 3) / 4) * 2;
  Bytes out(128, 0);
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = planar ? 1 : 4;
  out[8] = static_cast<uint8_t>(w - 1);
  out[10] = static_cast<uint8_t>(h - 1);
  for (int i = 0; i < 16; ++i) {
    out[16 + 3 * i] = image.Palette[i].Red;
    out[17 + 3 * i] = image.Palette[i].Green;
    out[18 + 3 * i] = image.Palette[i].Blue;
  }
  out[65] = planar ? 4 : 1;
  out[66] = static_cast<uint8_t>(bpl);
  out[68] = 1;
  const Bytes indexes = bytesOf(image, w, h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = indexes.data() + y * w;
    Bytes line(static_cast<size_t>(bpl) * (planar ? 4 : 1), 0);
    for (int x = 0; x < w; ++x) {
      if (planar) {
        for (int p = 0; p < 4; ++p)
          if (row[x] & (1 << p)) line[p * bpl + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        line[x / 2] |= static_cast<uint8_t>(x % 2 ? row[x] : row[x] << 4);
      }
    }
    encodeLine(line.data(), line.size(), out);
  }
  return out;
}

class PcxSixteenColours : public PcxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PcxSixteenColours, PixelsMatchTheReference) {
  const bool planar = GetParam();
  // A 16-colour picture: the base picture quantised by the reference tool.
  const std::string bmp = file("c16.bmp");
  ASSERT_TRUE(magick("'" + file("base.png") + "' -colors 16 -compress none 'BMP3:" + bmp + "'"));
  ScopedImage image(kWidth, kHeight, 8);
  ASSERT_EQ(loadbmp(bmp.c_str(), image.get()), QOV_IMG_OK);
  ASSERT_LE(image->Colours, 16);
  const std::string path = file(planar ? "planar16.pcx" : "packed16.pcx");
  writeFile(path, sixteenColours(*image, planar));

  PcxInfo info{};
  ASSERT_EQ(pcxinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.BitsPerPixel, 4);
  EXPECT_EQ(info.Planes, planar ? 4 : 1);
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadpcx, true, false), "");
  ScopedImage again(kWidth, kHeight, 8);
  ASSERT_EQ(loadpcx(path.c_str(), again.get()), QOV_IMG_OK);
  EXPECT_EQ(bytesOf(*again, kWidth, kHeight), bytesOf(*image, kWidth, kHeight));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PcxSixteenColours, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "planar" : "packed"); });

// A run may carry on into the next scan line.
TEST(PcxRuns, CarryAcrossScanLines) {
  Bytes f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = 8;
  f[8] = 3;   // width 4
  f[10] = 2;  // height 3
  f[65] = 1;
  f[66] = 4;
  for (int b : {0xC6, 7, 0xC5, 9, 0xC1, 0xC1})
    f.push_back(static_cast<uint8_t>(b));
  ScopedImage image(4, 3, 8);
  ASSERT_EQ(qov::image::pcxLoadMem(f.data(), f.size(), image.get(), nullptr), QOV_IMG_OK);
  const Bytes expected = {7, 7, 7, 7, 7, 7, 9, 9, 9, 9, 9, 0xC1};
  EXPECT_EQ(bytesOf(*image, 4, 3), expected);
  // No colour table at the end: a grey ramp.
  EXPECT_EQ(image->Palette[9].Red, 9);
  EXPECT_EQ(image->Colours, 256);
}

// ---- writing -------------------------------------------------------------------

class PcxWriter : public PcxTest, public ::testing::WithParamInterface<int> {};

TEST_P(PcxWriter, ReferenceReadsBackEveryPixel) {
  const int bits = GetParam();
  Rgba picture;
  ASSERT_TRUE(magickRgba(file("base.png"), picture));
  ScopedImage image(kWidth, kHeight, bits);
  if (bits == 8) {
    // Every index in use, runs among them, and indexes of 0xC0 and above
    // (which must be coded as runs even when single).
    for (int i = 0; i < 256; ++i)
      image->Palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                           static_cast<uint8_t>(255 - i), 0};
    image->Colours = 256;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        image->Pixels[y * image->Pitch + x] =
            static_cast<uint8_t>(x < 12 ? y * 11 : (x * 7 + y * 37) % 256);
  } else {
    fillImage(*image, picture);
  }
  const Rgba expected = rgbaOf(*image, kWidth, kHeight);
  const std::string path = file("written" + std::to_string(bits) + ".pcx");
  ASSERT_EQ(savepcx(path.c_str(), image.get()), QOV_IMG_OK);

  PcxInfo info{};
  ASSERT_EQ(pcxinfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.BitsPerPixel, bits == 8 ? 8 : 24);
  Rgba back;
  ASSERT_TRUE(magickRgba(path, back));
  EXPECT_EQ(diffRgba(expected, back, false), "");
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadpcx, bits == 8, false), "");
  if (bits == 8) {
    ScopedImage again(kWidth, kHeight, 8);
    ASSERT_EQ(loadpcx(path.c_str(), again.get()), QOV_IMG_OK);
    EXPECT_EQ(bytesOf(*again, kWidth, kHeight), bytesOf(*image, kWidth, kHeight));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, PcxWriter, ::testing::Values(8, 24, 32));

// ---- bad files -------------------------------------------------------------------

const Corruption kCorruptions[] = {
    {"empty", [](Bytes& b) { b.clear(); }, QOV_IMG_BADFORMAT},
    {"header_only", [](Bytes& b) { b.resize(128); }, QOV_IMG_BADFORMAT},
    {"manufacturer", [](Bytes& b) { b[0] = 0x0B; }, QOV_IMG_BADFORMAT},
    {"version", [](Bytes& b) { b[1] = 9; }, QOV_IMG_BADFORMAT},
    {"encoding", [](Bytes& b) { b[2] = 2; }, QOV_IMG_BADFORMAT},
    {"bits_3", [](Bytes& b) { b[3] = 3; }, QOV_IMG_BADFORMAT},
    {"planes_0", [](Bytes& b) { b[65] = 0; }, QOV_IMG_BADFORMAT},
    {"planes_9", [](Bytes& b) { b[65] = 9; }, QOV_IMG_BADFORMAT},
    {"two_planes_of_8", [](Bytes& b) { b[65] = 2; }, QOV_IMG_UNSUPPORTED},
    {"xmax_below_xmin", [](Bytes& b) { b[4] = 200; }, QOV_IMG_BADFORMAT},
    {"line_too_short",
     [](Bytes& b) {
       b[66] = 4;
       b[67] = 0;
     },
     QOV_IMG_BADFORMAT},
    {"line_of_zero",
     [](Bytes& b) {
       b[66] = 0;
       b[67] = 0;
     },
     QOV_IMG_BADFORMAT},
    {"taller_than_data",
     [](Bytes& b) {
       b[10] = 0xFF;
       b[11] = 0x7F;
     },
     QOV_IMG_BADFORMAT},
    {"pixels_cut", [](Bytes& b) { b.resize(b.size() / 2); }, QOV_IMG_BADFORMAT},
    {"plain_pixels_cut",
     [](Bytes& b) {
       b[2] = 0;
       b.resize(128 + 3 * 38 * 10);
     },
     QOV_IMG_BADFORMAT},
};

class PcxCorrupt : public PcxTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(PcxCorrupt, IsRefused) {
  Bytes bad = readFile(made("good.pcx", "-type truecolor"));
  GetParam().apply(bad);
  expectRefused(std::string(GetParam().name) + ".pcx", bad, loadpcx, pcxinfo, 24,
                GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcxCorrupt, ::testing::ValuesIn(kCorruptions),
                         [](const auto& p) { return std::string(p.param.name); });

// Every cut inside the header or the pixels fails. A 256-colour file cut
// inside its colour table is refused too: its pixels are followed by the
// table marker with too few bytes after it.
TEST_F(PcxTest, TruncatedFilesAreRefused) {
  for (const char* options : {"-type truecolor", "-type palette"}) {
    const Bytes whole = readFile(made("whole.pcx", options));
    const bool palette = whole[65] == 1;
    for (size_t n = 0; n < whole.size(); ++n) {
      // The pixels alone, without any table, are a valid grey picture.
      if (palette && n == whole.size() - 769) continue;
      ScopedImage image(kWidth, kHeight, 24);
      ASSERT_NE(qov::image::pcxLoadMem(whole.data(), n, image.get(), nullptr), QOV_IMG_OK)
          << options << " cut to " << n;
    }
  }
}

TEST_F(PcxTest, ColourFilesNeedATrueColourImage) {
  const std::string path = made("colour.pcx", "-type truecolor");
  ScopedImage image(kWidth, kHeight, 8);
  EXPECT_EQ(loadpcx(path.c_str(), image.get()), QOV_IMG_BADARG);
  EXPECT_EQ(loadpcx(file("none.pcx").c_str(), image.get()), QOV_IMG_NOFILE);
  ScopedImage four(4, 4, 4);
  EXPECT_EQ(savepcx(file("x.pcx").c_str(), four.get()), QOV_IMG_BADARG);
}

}  // namespace
