// TIFF reading and writing, checked against the reference tool's decoding of
// the same files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>

#include "platform/image/image_codecs.h"
#include "support/im_tools.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;

// One row of the table below. `pattern` is the argument text handed to the reference tool, the
// four integers after it are what `tiffinfo` must report for the resulting file, and the remaining
// fields choose how strictly the pixels are compared.
struct TiffReadCase {
  const char* name;
  const char* pattern;
  int bitsPerSample;
  int samplesPerPixel;
  int photometric;
  int compression;
  // Used only when `tolerance` is 0, where it goes to the exact comparison together with `alpha`.
  bool indexed;
  // Also decides the expected alpha plane: the file's own values when true, 255 for each pixel
  // when false.
  bool alpha;
  int tolerance;  // 0: compared exactly, also at 8 bits and with alpha
  // The layout the file must have, so that the case reads what it claims to.
  bool tiled = false;
  // Both layout flags default to false, so a row names them only when its file is tiled or planar.
  bool planar = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages in place of a dump of the struct's bytes.
void PrintTo(const TiffReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The numbers are in field order and use the TIFF tag values. RgbLzw's 8, 3, 2, 5 means 8 bits per
// sample, three samples, photometric 2 (RGB) and compression 5 (LZW); 32773 is PackBits.
const TiffReadCase kTiffReadCases[] = {
    {"Palette8", "{opaque} -type Palette -depth 8 -compress LZW TIFF:{out}", 8, 1, 3, 5, true,
     false, 0},
    {"Palette4", "{opaque} -colors 16 -type Palette -depth 4 -compress None TIFF:{out}", 4, 1, 3, 1,
     true, false, 0},
    {"Grey8", "{opaque} -colorspace Gray -depth 8 -compress Zip TIFF:{out}", 8, 1, 1, 8, true,
     false, 0},
    {"Bilevel", "{opaque} -monochrome -depth 1 -compress None TIFF:{out}", 1, 1, 1, 1, true, false,
     0},
    {"BilevelGroup4", "{opaque} -monochrome -compress Group4 TIFF:{out}", 1, 1, 0, 4, true, false,
     0},
    {"Rgb", "{opaque} -type TrueColor -compress None TIFF:{out}", 8, 3, 2, 1, false, false, 0},
    {"RgbLzw", "{opaque} -type TrueColor -compress LZW TIFF:{out}", 8, 3, 2, 5, false, false, 0},
    {"RgbPackBits", "{opaque} -type TrueColor -compress RLE TIFF:{out}", 8, 3, 2, 32773, false,
     false, 0},
    {"RgbTiled",
     "{opaque} -type TrueColor -compress Zip -define tiff:tile-geometry=16x16 TIFF:{out}", 8, 3, 2,
     8, false, false, 0, true},
    {"RgbPlanar", "{opaque} -type TrueColor -compress LZW -interlace Plane TIFF:{out}", 8, 3, 2, 5,
     false, false, 0, false, true},
    {"RgbJpeg", "{opaque} -type TrueColor -compress JPEG TIFF:{out}", 8, 3, 2, 7, false, false, 2},
    // Through libtiff's RGBA reader.
    {"YCbCrJpeg", "{opaque} -colorspace YCbCr -compress JPEG TIFF:{out}", 8, 3, 6, 7, false, false,
     2},
    {"Cmyk", "{opaque} -colorspace CMYK -compress LZW TIFF:{out}", 8, 4, 5, 5, false, false, 2},
    {"Rgba", "{alpha} -compress LZW TIFF:{out}", 8, 4, 2, 5, false, true, 0},
    {"RgbaPlanarTiled",
     "{alpha} -compress Zip -interlace Plane -define tiff:tile-geometry=32x16 TIFF:{out}", 8, 4, 2,
     8, false, true, 0, true, true},
    {"GreyAlpha", "{alpha} -colorspace Gray -compress None TIFF:{out}", 8, 2, 1, 1, false, true, 0},
    // Levels that are not multiples of 257: the reference truncates them to 8
    // bits, the loader rounds.
    {"Rgb16", "-size 61x47 gradient:#102030-#F0E0D0 -depth 16 -compress Zip TIFF:{out}", 16, 3, 2,
     8, false, false, 1},
    {"Rgb16BigEndian",
     "-size 61x47 gradient:#102030-#F0E0D0 -depth 16 -endian MSB -compress None TIFF:{out}", 16, 3,
     2, 1, false, false, 1},
    {"Rgba16", "{alpha} -depth 16 -compress LZW TIFF:{out}", 16, 4, 2, 5, false, true, 0},
};

// Carries the parameter only. The parameterised tests register under the prefix `Files/`, so they
// do not clash with the plain `TEST` cases below that share the suite name.
class TiffRead : public ::testing::TestWithParam<TiffReadCase> {};

// Whether the file is tiled and whether its samples are in separate planes.
void fileLayout(const std::string& file, bool& tiled, bool& planar) {
  // The handler is global to libtiff, so warnings stay off for later tests in the same process
  // too.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  // `ASSERT_NE` needs a function that returns void, which is why both answers leave through
  // references.
  ASSERT_NE(tif, nullptr);
  // libtiff stores this tag through a pointer passed as a variable argument, so the variable must
  // be exactly 16 bits wide; the compiler cannot check it.
  uint16_t config = PLANARCONFIG_CONTIG;
  // The defaulted getter also answers when the tag is absent, with the contiguous layout.
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
  tiled = TIFFIsTiled(tif) != 0;
  planar = config == PLANARCONFIG_SEPARATE;
  TIFFClose(tif);
}

// Makes the file first, then checks its layout, the reported header values, the plain loader and
// at last the loader with a separate alpha image. Setup steps are fatal on failure because the
// later checks would have nothing to read.
TEST_P(TiffRead, InfoAndPixelsMatchTheReference) {
  const TiffReadCase& c = GetParam();
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("picture.tif");
  ASSERT_TRUE(magickPattern(c.pattern, testSources(), file));
  bool tiled = false, planar = false;
  fileLayout(file, tiled, planar);
  EXPECT_EQ(tiled, c.tiled);
  EXPECT_EQ(planar, c.planar);

  TiffInfo info{};
  ASSERT_EQ(tiffinfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, 61);
  EXPECT_EQ(info.Height, 47);
  EXPECT_EQ(info.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(info.SamplesPerPixel, c.samplesPerPixel);
  // For example 8 * 4 = 32 for Cmyk and 16 * 3 = 48 for Rgb16: this describes the file, not the
  // 24-bit image it is loaded into.
  EXPECT_EQ(info.BitsPerPixel, c.bitsPerSample * c.samplesPerPixel);
  EXPECT_EQ(info.Photometric, c.photometric);
  EXPECT_EQ(info.Compression, c.compression);

  // A lossy or converted case cannot match byte for byte, so it is loaded at 24 bits and may
  // differ by up to `tolerance` levels.
  if (c.tolerance == 0) {
    EXPECT_EQ(checkLoaderAgainstMagick(file, loadtif, c.indexed, c.alpha), "");
  } else {
    EXPECT_EQ(checkLoadWithin(file, loadtif, 24, c.tolerance), "");
  }

  // The alpha loader puts the file's alpha (or 255) into the alpha image.
  Rgba ref;
  ASSERT_TRUE(magickRgba(file, ref));
  // Both images are one column wider than the picture, and the comparisons below cover just the 61
  // by 47 pixels that the file fills.
  ScopedImage image(62, 47, 24);
  ScopedImage alpha(62, 47, 8);
  ASSERT_EQ(loadtifwithalpha(file.c_str(), image.get(), alpha.get()), QOV_IMG_OK);
  std::vector<uint8_t> expected;
  // Reference pixels are four bytes each with alpha last, so the walk starts at 3 and collects 61
  // * 47 = 2867 values.
  for (size_t i = 3; i < ref.px.size(); i += 4)
    expected.push_back(c.alpha ? ref.px[i] : 255);
  EXPECT_EQ(bytesOf(*alpha, 61, 47), expected);
  EXPECT_LE(maxDifference(ref, rgbaOf(*image, 61, 47), false), c.tolerance);
}

// The name becomes the test's suffix, so each row's name must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, TiffRead, ::testing::ValuesIn(kTiffReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The result is compared with the picture from before it was saved, since the file itself holds
// colours already multiplied by alpha.
TEST(TiffRead, PremultipliedAlphaIsUndone) {
  ASSERT_FALSE(testSources().alpha.empty());
  TempDir dir;
  const std::string file = dir.file("associated.tif");
  ASSERT_TRUE(magick("'" + testSources().alpha + "' -define tiff:alpha=associated TIFF:" + file));
  Rgba source;
  ASSERT_TRUE(magickRgba(testSources().alpha, source));
  ScopedImage image(61, 47, 32);
  ASSERT_EQ(loadtif(file.c_str(), image.get()), QOV_IMG_OK);
  const Rgba got = rgbaOf(*image, 61, 47);
  // Colour survives premultiplication only where enough alpha is left.
  for (int y = 0; y < 47; ++y) {
    for (int x = 0; x < 61; ++x) {
      const uint8_t* s = source.at(x, y);
      const uint8_t* g = got.at(x, y);
      // Alpha is not touched by the multiplication and must match exactly, even where colour is
      // skipped.
      ASSERT_EQ(g[3], s[3]) << x << "," << y;
      if (s[3] < 64) continue;
      // One step of a premultiplied value becomes about 255 / alpha steps once divided back, so
      // the allowance grows as alpha falls: 2 at alpha 255, 3 at 100 and 4 at 64.
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(g[i], s[i], 255 / s[3] + 1) << x << "," << y;
    }
  }
}

TEST(TiffRead, SmallerImageReceivesTheTopLeftPart) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("p.tif");
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -type TrueColor TIFF:" + file));
  Rgba ref;
  ASSERT_TRUE(magickRgba(file, ref));
  // The two targets differ in size on purpose: each must be clipped to its own bounds, not to the
  // other's or the file's.
  ScopedImage image(20, 9, 24);
  ScopedImage alpha(5, 5, 8);
  ASSERT_EQ(loadtifwithalpha(file.c_str(), image.get(), alpha.get()), QOV_IMG_OK);
  EXPECT_EQ(diffRgba(ref.crop(20, 9), rgbaOf(*image, 20, 9), false), "");
  EXPECT_EQ(bytesOf(*alpha, 5, 5), std::vector<uint8_t>(25, 255));
}

// A side over 65535 fits no image descriptor: the loader refuses such a
// picture as the information call does, before it allocates rows of that
// width (a file of a few hundred bytes could declare 150 million columns).
TEST(TiffRead, SidesOver65535AreRefusedByTheLoaderToo) {
  // One uncompressed row of 70000 grey pixels, every byte present (the
  // image tools refuse to make pictures that wide).
  constexpr uint32_t kWidth = 70000;
  // The header: little-endian mark, the number 42, and the offset 8 of the directory that follows
  // directly.
  std::vector<uint8_t> bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  // Appends the low `n` bytes of `v`, lowest first: 70000 is 0x11170, so four bytes come out as 70
  // 11 01 00.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Each entry uses the 32-bit type, so its single value sits in the entry itself and one loop can
  // write them all.
  const uint16_t kLong = 4;
  // The strip offset counts what precedes the pixels: 8 header bytes, 2 for the entry count, nine
  // entries of 12 and 4 for the next-directory link, 122 in all. Adding or removing a tag means
  // changing the 9 there.
  const std::pair<uint16_t, uint32_t> tags[] = {
      {TIFFTAG_IMAGEWIDTH, kWidth},
      {TIFFTAG_IMAGELENGTH, 1},
      {TIFFTAG_BITSPERSAMPLE, 8},
      {TIFFTAG_COMPRESSION, COMPRESSION_NONE},
      {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
      {TIFFTAG_STRIPOFFSETS, 8 + 2 + 9 * 12 + 4},
      {TIFFTAG_ROWSPERSTRIP, 1},
      {TIFFTAG_STRIPBYTECOUNTS, kWidth},
      {TIFFTAG_SAMPLESPERPIXEL, 1},
  };
  put(std::size(tags), 2);
  // An entry is 12 bytes: tag, type, number of values (1) and the value.
  for (const auto& [tag, value] : tags) {
    put(tag, 2);
    put(kLong, 2);
    put(1, 4);
    put(value, 4);
  }
  // A next-directory offset of 0 ends the chain.
  put(0, 4);
  // Brings the file to 122 + 70000 = 70122 bytes, which completes the one strip.
  bytes.resize(bytes.size() + kWidth, 0x80);
  TiffInfo info{};
  EXPECT_EQ(qov::image::tiffInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_UNSUPPORTED);
  ScopedImage image(16, 16, 24);
  EXPECT_EQ(qov::image::tiffLoadMem(bytes.data(), bytes.size(), image.get(), nullptr),
            QOV_IMG_UNSUPPORTED);
}

TEST(TiffRead, MissingFileAndBadArguments) {
  TempDir dir;
  TiffInfo info{};
  ScopedImage image(4, 4, 24);
  // Has the right size but 24 bits, so its depth is the reason for the refusal.
  ScopedImage colourAlpha(4, 4, 24);
  EXPECT_EQ(tiffinfo(dir.file("none.tif").c_str(), &info), QOV_IMG_NOFILE);
  EXPECT_EQ(loadtif(dir.file("none.tif").c_str(), image.get()), QOV_IMG_NOFILE);
  ASSERT_FALSE(testSources().opaque.empty());
  // The bad-argument calls get a file that exists, so a missing file cannot explain their result.
  const std::string file = dir.file("p.tif");
  ASSERT_TRUE(magick("'" + testSources().opaque + "' TIFF:" + file));
  EXPECT_EQ(tiffinfo(file.c_str(), nullptr), QOV_IMG_BADARG);
  EXPECT_EQ(loadtifwithalpha(file.c_str(), image.get(), nullptr), QOV_IMG_BADARG);
  EXPECT_EQ(loadtifwithalpha(file.c_str(), image.get(), colourAlpha.get()), QOV_IMG_BADARG);
}

// Each image is saved, then decoded both by the reference tool and by `loadtif`. The outside
// decoder matters: an error made alike in writing and reading would cancel out in a round trip
// alone.
TEST(TiffWrite, ImagesReadBackExactly) {
  ASSERT_FALSE(testSources().alpha.empty());
  TempDir dir;
  const std::string file = dir.file("out.tif");
  Rgba opaque, transparent;
  ASSERT_TRUE(magickRgba(testSources().opaque, opaque));
  ASSERT_TRUE(magickRgba(testSources().alpha, transparent));

  struct Case {
    int bits;
    int option;
    int photometric;
    int compression;
  };
  // Option 0 must give compression 1 (none) and option 1 compression 5 (LZW). 8-bit images must
  // become palette files (photometric 3), deeper ones RGB (2).
  for (const Case& c : {Case{8, 0, 3, 1}, Case{8, 1, 3, 5}, Case{24, 0, 2, 1}, Case{24, 1, 2, 5},
                        Case{32, 1, 2, 5}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, option " + std::to_string(c.option));
    ScopedImage image(61, 47, c.bits);
    if (c.bits == 8) {
      // The first component equals the index, so no two entries are alike and a wrong index shows
      // up as a wrong colour. The second wraps: entry 100 gets 300 - 256 = 44.
      for (int i = 0; i < 256; ++i)
        image->Palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                             static_cast<uint8_t>(255 - i), 0};
      image->Colours = 256;
      // Rows are addressed by `Pitch`, which may exceed the 61 pixels. The indices wrap at 256:
      // the last pixel is 60 * 4 + 46 = 286, stored as 30.
      for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 61; ++x)
          image->Pixels[y * image->Pitch + x] = uint8_t(x * 4 + y);
    } else {
      fillImage(*image, c.bits == 32 ? transparent : opaque);
    }
    // Each round overwrites the same file, so the checks below must finish before the next save.
    ASSERT_EQ(savetif(file.c_str(), image.get(), c.option), QOV_IMG_OK);

    TiffInfo info{};
    ASSERT_EQ(tiffinfo(file.c_str(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.Photometric, c.photometric);
    EXPECT_EQ(info.Compression, c.compression);
    EXPECT_EQ(info.BitsPerSample, 8);
    Rgba ref;
    ASSERT_TRUE(magickRgba(file, ref));
    EXPECT_EQ(diffRgba(rgbaOf(*image, 61, 47), ref, c.bits == 32), "");

    ScopedImage back(61, 47, c.bits);
    ASSERT_EQ(loadtif(file.c_str(), back.get()), QOV_IMG_OK);
    // The width is given in bytes, 61, 183 or 244 by depth. For 8 bits this compares indices;
    // colours were covered by the reference check above.
    EXPECT_EQ(bytesOf(*back, 61 * c.bits / 8, 47), bytesOf(*image, 61 * c.bits / 8, 47));
  }
}

TEST(TiffWrite, RefusesWhatItCannotWrite) {
  TempDir dir;
  ScopedImage odd(8, 8, 16);
  ScopedImage fine(8, 8, 24);
  EXPECT_EQ(savetif(dir.file("a.tif").c_str(), nullptr, 1), QOV_IMG_BADARG);
  EXPECT_EQ(savetif(dir.file("a.tif").c_str(), odd.get(), 1), QOV_IMG_BADARG);
  // The image is one that can be saved, so only the missing folder is left to cause the error.
  EXPECT_EQ(savetif(dir.file("no/such/folder.tif").c_str(), fine.get(), 1), QOV_IMG_WRITE);
}

// Offset of the value field of `tag`'s entry in the first directory of a
// little-endian TIFF, or 0.
size_t tagValue(const std::vector<uint8_t>& t, uint16_t tag) {
  // Neither helper checks bounds; the conditions below must hold before they are called.
  auto le16 = [&](size_t at) { return size_t{t[at]} | size_t{t[at + 1]} << 8; };
  auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  // Eight bytes are needed before the directory offset at 4 can be read.
  if (t.size() < 8 || t[0] != 'I') return 0;
  const size_t ifd = le32(4);
  if (ifd + 2 > t.size()) return 0;
  // Stops at the stated count or at the last entry that fits whole, so a count larger than the
  // file cannot lead past its end.
  for (size_t i = 0, n = le16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= t.size(); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    // The value follows 2 bytes of tag, 2 of type and 4 of count. A match is thus never at 0,
    // which leaves 0 free to mean not found.
    if (le16(entry) == tag) return entry + 8;
  }
  return 0;
}

// The caller must make sure that `at + 3` is inside the data. The top byte is widened to unsigned
// first, because shifting a byte of 0x80 or more by 24 would not fit a signed int.
uint32_t le32At(const std::vector<uint8_t>& t, size_t at) {
  return t[at] | t[at + 1] << 8 | t[at + 2] << 16 | uint32_t{t[at + 3]} << 24;
}

TEST(TiffRead, CorruptFilesFailCleanly) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("p.tif");
  // One strip, so that the strip offset is the entry's value itself.
  ASSERT_TRUE(
      magick("'" + testSources().opaque +
             "' -type TrueColor -compress Zip -define tiff:rows-per-strip=47 TIFF:" + file));
  const std::vector<uint8_t> good = readFile(file);
  const size_t stripOffsets = tagValue(good, TIFFTAG_STRIPOFFSETS);
  const size_t width = tagValue(good, TIFFTAG_IMAGEWIDTH);
  const size_t stripBytes = tagValue(good, TIFFTAG_STRIPBYTECOUNTS);
  const size_t bits = tagValue(good, TIFFTAG_BITSPERSAMPLE);
  // A missing tag gives 0, and a patch at 0 would hit the byte-order mark instead of the field
  // meant.
  ASSERT_NE(stripOffsets, 0u);
  ASSERT_NE(stripBytes, 0u);
  ASSERT_NE(width, 0u);
  ASSERT_NE(bits, 0u);
  const uint32_t strip = le32At(good, stripOffsets);
  // The garbage reaches up to `strip + 26`, so this keeps that patch within the file.
  ASSERT_LT(strip + 40u, good.size());

  // Written from the strip's third byte on, which leaves the two-byte zlib header intact and
  // damages the compressed data behind it.
  const std::vector<uint8_t> garbage(24, 0x5A);
  // Each entry damages its own copy of the good file. The cut-off directory keeps the 2-byte count
  // and 4 bytes of the first entry; the one past the end is placed at 0x0FFFFFF0.
  expectDamagedRefused<TiffInfo>(
      {
          {"empty", {}, true},
          {"header only", truncated(good, 8), true},
          {"bad byte order", patched(good, 0, {'X', 'X'}), true},
          {"directory past the end", patched(good, 4, {0xF0, 0xFF, 0xFF, 0x0F}), true},
          {"directory cut off", truncated(good, le32At(good, 4) + 6), true},
          {"zero width", patched(good, width, {0, 0, 0, 0}), true},
          {"width over 65535", patched(good, width, {0x00, 0x00, 0x01, 0x00}), true},
          {"strip past the end", patched(good, stripOffsets, {0x00, 0x00, 0x00, 0x10}), false},
          {"compressed strip garbled", patched(good, strip + 2, garbage), false},
          {"strip byte count too small", patched(good, stripBytes, {10, 0, 0, 0}), false},
          // Three samples of 16 bits each: the value field points at them.
          {"3 bits per sample", patched(good, le32At(good, bits), {3, 0, 3, 0, 3, 0}), false},
      },
      qov::image::tiffInfoMem,
      [](const uint8_t* data, size_t size, ImageDesc* image) {
        // The alpha image matches the undamaged picture's size, so the call also goes through the
        // alpha path with valid arguments.
        ScopedImage alpha(61, 47, 8);
        return qov::image::tiffLoadMem(data, size, image, alpha.get());
      },
      24, true);
}

}  // namespace
