// PNG reading and writing, checked against the reference tool's decoding of
// the same files.
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/image/image_codecs.h"
#include "support/im_tools.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;

// Runs PNG files made by the reference tool through the information and load calls, and sends
// images through savepng to be decoded again by the reference tool. Reading cases compare the
// header fields first and then the pixels, exactly unless a case sets a tolerance. Having another
// decoder read the written files keeps a mistake shared by writer and loader from going unnoticed.
// The corruption test relies on the chunk helpers: firstIdat locates the pixel data through
// chunkOffsets, and fixCrc renews a changed chunk's checksum so that the changed field itself
// reaches the reader. The sizes 61 and 47 are those of the shared source pictures.
struct PngReadCase {
  const char* name;
  const char* pattern;  // reference converter arguments that make the file
  int bitsPerPixel;
  int colourType;
  int hasAlpha;
  bool indexed;  // loads into an 8-bit image
  // Channels may differ from the reference by this much: it reduces 16-bit
  // levels to 8 bits by truncation, the loader rounds.
  int tolerance = 0;
};

// Bits per pixel counts all channels at the depth stored in the file: three 16-bit channels give
// 48, grey with alpha at 8 bits gives 16. Colour types are the PNG header's own: 0 grey, 2 true
// colour, 3 palette, 4 grey with alpha, 6 true colour with alpha. A palette file can have alpha
// too, through its transparency table, hence type 3 with alpha 1.
const PngReadCase kPngReadCases[] = {
    {"Rgb", "{opaque} PNG24:{out}", 24, 2, 0, false},
    {"Rgba", "{alpha} PNG32:{out}", 32, 6, 1, false},
    {"Palette", "{opaque} -colors 200 PNG8:{out}", 8, 3, 0, true},
    {"Palette4Bit", "{opaque} -colors 12 -define png:bit-depth=4 PNG8:{out}", 4, 3, 0, true},
    {"PaletteTransparent", "{alpha} -channel A -threshold 50% +channel -colors 64 PNG8:{out}", 8, 3,
     1, true},
    {"Grey8", "{opaque} -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 {out}", 8,
     0, 0, true},
    {"Grey2", "{opaque} -colorspace Gray -define png:color-type=0 -define png:bit-depth=2 {out}", 2,
     0, 0, true},
    {"GreyAlpha", "{alpha} -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 {out}",
     16, 4, 1, false},
    // A 16-bit gradient whose levels are not multiples of 257, so the
    // reduction to 8 bits is exercised.
    {"Rgb16", "-size 61x47 gradient:#102030-#F0E0D0 -depth 16 PNG48:{out}", 48, 2, 0, false, 1},
    {"Rgba16", "{alpha} -depth 16 PNG64:{out}", 64, 6, 1, false},
    {"Interlaced", "{opaque} -interlace PNG PNG24:{out}", 24, 2, 0, false},
    {"InterlacedPalette", "{opaque} -colors 100 -interlace PNG PNG8:{out}", 8, 3, 0, true},
};

void PrintTo(const PngReadCase& c, std::ostream* os) {
  *os << c.name;
}

class PngRead : public ::testing::TestWithParam<PngReadCase> {};

TEST_P(PngRead, InfoAndPixelsMatchTheReference) {
  const PngReadCase& c = GetParam();
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("picture.png");
  ASSERT_TRUE(magickPattern(c.pattern, testSources(), file));

  PngInfo info{};
  ASSERT_EQ(pnginfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, 61);
  EXPECT_EQ(info.Height, 47);
  EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(info.ColourType, c.colourType);
  EXPECT_EQ(info.HasAlpha, c.hasAlpha);
  // Rounding and truncation can differ by one level: the 16-bit level 4288 becomes 16 when cut to
  // its high byte, but 4288 / 257 is 16.7 and rounds to 17.
  if (c.tolerance == 0) {
    EXPECT_EQ(checkLoaderAgainstMagick(file, loadpng, c.indexed, c.hasAlpha != 0), "");
  } else {
    EXPECT_EQ(checkLoadWithin(file, loadpng, 24, c.tolerance), "");
    EXPECT_EQ(checkLoadWithin(file, loadpng, 32, c.tolerance), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PngRead, ::testing::ValuesIn(kPngReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PngRead, SmallerImageReceivesTheTopLeftPart) {
  ASSERT_FALSE(testSources().opaque.empty());
  Rgba ref;
  ASSERT_TRUE(magickRgba(testSources().opaque, ref));
  // The picture is 61 by 47, so the loader has to clip both columns and rows instead of refusing
  // the smaller image.
  ScopedImage image(20, 9, 24);
  ASSERT_EQ(loadpng(testSources().opaque.c_str(), image.get()), QOV_IMG_OK);
  EXPECT_EQ(diffRgba(ref.crop(20, 9), rgbaOf(*image, 20, 9), false), "");
}

TEST(PngRead, MissingFileAndBadArguments) {
  TempDir dir;
  PngInfo info{};
  ScopedImage image(4, 4, 24);
  EXPECT_EQ(pnginfo(dir.file("none.png").c_str(), &info), QOV_IMG_NOFILE);
  EXPECT_EQ(loadpng(dir.file("none.png").c_str(), image.get()), QOV_IMG_NOFILE);
  ASSERT_FALSE(testSources().opaque.empty());
  // The null arguments are tried with a file that exists, so a missing file cannot be the cause of
  // the refusal.
  EXPECT_EQ(pnginfo(testSources().opaque.c_str(), nullptr), QOV_IMG_BADARG);
  EXPECT_EQ(loadpng(testSources().opaque.c_str(), nullptr), QOV_IMG_BADARG);
}

// An 8-bit image with a colour table of distinct colours and every index in
// use, or a short table whose last entries the picture still uses.
void fillPaletteImage(ImageDesc& image, int colours, int maxIndex) {
  // The third value is the index itself, which keeps the colours distinct although i * 7 wraps
  // past 255. All 256 entries are filled even for a short table, so indexes beyond its stated size
  // still have a known colour.
  for (int i = 0; i < 256; ++i)
    image.Palette[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                        static_cast<uint8_t>(i), 0};
  image.Colours = colours;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      image.Pixels[y * image.Pitch + x] = static_cast<uint8_t>((x * 3 + y * 5) % (maxIndex + 1));
}

TEST(PngWrite, PaletteImagesReadBackExactly) {
  ASSERT_TRUE(haveImageMagick());
  TempDir dir;
  const std::string file = dir.file("out.png");
  // The second pair claims 4 colours while its pixels use indexes up to 9, so the writer must
  // store ten entries for the file to be valid.
  for (const auto& [colours, maxIndex] : {std::pair{256, 255}, std::pair{4, 9}}) {
    SCOPED_TRACE(colours);
    ScopedImage image(37, 23, 8);
    fillPaletteImage(*image, colours, maxIndex);
    ASSERT_EQ(savepng(file.c_str(), image.get(), 0), QOV_IMG_OK);

    Rgba ref;
    ASSERT_TRUE(magickRgba(file, ref));
    EXPECT_EQ(diffRgba(ref, rgbaOf(*image, 37, 23), true), "");
    PngInfo info{};
    ASSERT_EQ(pnginfo(file.c_str(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.ColourType, 3);

    ScopedImage back(37, 23, 8);
    ASSERT_EQ(loadpng(file.c_str(), back.get()), QOV_IMG_OK);
    // Equal colours are not enough here: the indexes must survive too, which the comparison with
    // the reference tool cannot show.
    EXPECT_EQ(bytesOf(*back, 37, 23), bytesOf(*image, 37, 23));
    // For the short table this is max(4, 10), so the loaded image reports the enlarged table.
    EXPECT_EQ(back->Colours, std::max(colours, maxIndex + 1));
  }
}

TEST(PngWrite, TrueColourImagesReadBackExactly) {
  ASSERT_FALSE(testSources().alpha.empty());
  TempDir dir;
  const std::string file = dir.file("out.png");
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    Rgba source;
    ASSERT_TRUE(magickRgba(bits == 24 ? testSources().opaque : testSources().alpha, source));
    ScopedImage image(source.width, source.height, bits);
    fillImage(*image, source);
    ASSERT_EQ(savepng(file.c_str(), image.get(), 0), QOV_IMG_OK);

    Rgba ref;
    ASSERT_TRUE(magickRgba(file, ref));
    // Alpha is compared only for the 32-bit image, as a 24-bit one has none to store.
    EXPECT_EQ(diffRgba(source, ref, bits == 32), "");
    PngInfo info{};
    ASSERT_EQ(pnginfo(file.c_str(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.ColourType, bits == 24 ? 2 : 6);
  }
}

TEST(PngWrite, RefusesWhatItCannotWrite) {
  TempDir dir;
  ScopedImage grey16(8, 8, 16);
  ScopedImage fine(8, 8, 24);
  EXPECT_EQ(savepng(dir.file("a.png").c_str(), nullptr, 0), QOV_IMG_BADARG);
  EXPECT_EQ(savepng(dir.file("a.png").c_str(), grey16.get(), 0), QOV_IMG_BADARG);
  EXPECT_EQ(savepng(dir.file("no/such/folder.png").c_str(), fine.get(), 0), QOV_IMG_WRITE);
}

// Byte offsets of a PNG file's chunks (their length fields).
std::vector<size_t> chunkOffsets(const std::vector<uint8_t>& png) {
  // Chunks start after the 8-byte signature. Each has 12 bytes besides its data: length, type and
  // checksum of 4 bytes each. The header chunk at 8 holds 13 bytes, so the next one starts at 8 +
  // 13 + 12 = 33.
  std::vector<size_t> at;
  for (size_t p = 8; p + 12 <= png.size();) {
    at.push_back(p);
    // The top byte is widened before the shift because a value of 0x80 or more, moved up 24 bits,
    // would not fit an int.
    const size_t length =
        (size_t{png[p]} << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
    p += length + 12;
  }
  return at;
}

// Recomputes the CRC of the chunk at `at` after its data was changed.
std::vector<uint8_t> fixCrc(std::vector<uint8_t> png, size_t at) {
  const size_t length =
      (size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  // The checksum covers the type and the data but not the length field, so it starts 4 bytes into
  // the chunk and runs over length + 4 bytes.
  const uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4));
  const size_t end = at + 8 + length;
  // PNG stores numbers with the highest byte first. For the header chunk the checksum lands at 8 +
  // 8 + 13 = 29.
  for (int i = 0; i < 4; ++i)
    png[end + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// Returns the offset of the chunk's length field, with its data 8 bytes further on. No chunk can
// start at 0, where the signature is, so 0 means there is none.
size_t firstIdat(const std::vector<uint8_t>& png) {
  for (size_t at : chunkOffsets(png))
    if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) return at;
  return 0;
}

TEST(PngRead, CorruptFilesFailCleanly) {
  ASSERT_FALSE(testSources().opaque.empty());
  const std::vector<uint8_t> good = readFile(testSources().opaque);
  ASSERT_GT(good.size(), 100u);
  const size_t idat = firstIdat(good);
  ASSERT_NE(idat, 0u);
  // In the header chunk the width is at 16, the bit depth at 24, the colour type at 25 and the
  // checksum at 29. The width bytes 0, 1, 0, 0 make 65536, one more than the limit. The checksum
  // case alone leaves out fixCrc among the header changes, because the mismatch is what it tests.
  // Bytes of 0xFF at the start of the pixel data cannot begin a zlib stream, whose first byte must
  // name method 8 in its low four bits.
  expectDamagedRefused<PngInfo>(
      {
          {"empty", {}, true},
          {"signature only", truncated(good, 8), true},
          {"inside the header", truncated(good, 20), true},
          {"after the header", truncated(good, 33), true},
          {"half the data", truncated(good, good.size() / 2), false},
          {"inside the first data chunk", truncated(good, idat + 20), false},
          {"bad signature", patched(good, 1, {'Q'}), true},
          {"header checksum", patched(good, 29, {uint8_t(good[29] ^ 1)}), true},
          {"zero width", fixCrc(patched(good, 16, {0, 0, 0, 0}), 8), true},
          {"width over 65535", fixCrc(patched(good, 16, {0, 1, 0, 0}), 8), true},
          {"bit depth 3", fixCrc(patched(good, 24, {3}), 8), true},
          {"colour type 5", fixCrc(patched(good, 25, {5}), 8), true},
          {"bad compressed stream", fixCrc(patched(good, idat + 8, {0xFF, 0xFF, 0xFF}), idat),
           false},
      },
      qov::image::pngInfoMem, qov::image::pngLoadMem, 32, true);
}

}  // namespace
