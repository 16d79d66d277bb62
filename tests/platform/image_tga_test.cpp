// TGA reading checked against the reference tool's decoding of the same
// files (written by it, or reshaped here: other origins, 15/16-bit pixels),
// with the orientation the files declare applied (the tool stores rows as
// they come and only notes the origin corner),
// the alpha loader's plane, TGA writing checked by the reference tool reading
// our files, and corrupt or truncated files refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/image/bmp_pcx_tga.h"
#include "support/image_fixtures.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;
using Bytes = std::vector<uint8_t>;

// Reads and writes TGA pictures of one small fixed size and compares the pixels with a second
// decoder. Table rows name the options for the reference tool, which writes a file; a test may
// then change its bytes before tgainfo and the loaders see it. The check helpers return an empty
// string for agreement and a description otherwise, so a failed EXPECT_EQ against "" prints the
// first problem. Run coding across lines and at packet limits is tested on bytes in memory,
// without the reference tool.
constexpr int kWidth = 37;
constexpr int kHeight = 23;
// Alpha rises from 0 at the top left to 80/83 at column 36, row 22, about 246 of 255. No pixel is
// fully opaque, and values fall on both sides of 128, where sixteenBits splits them.
constexpr const char* kAlphaRamp = "-alpha on -channel A -fx '(i+2*j)/(w+2*h)' +channel";

class TgaTest : public PictureSuite<TgaTest, kWidth, kHeight> {};

// The alpha loader's planes match the reference: colour in the image, alpha
// (255 where the file has none) in the alpha image.
std::string checkAlphaLoader(const std::string& path, int tolerance = 0) {
  // Returns an empty string when all depths agree, else the first difference. The tolerance is
  // handed to diffRgba for the picture; the alpha plane is always compared exactly.
  Rgba ref;
  if (!magickRgba(path, ref, true)) return "reference cannot read " + path;
  for (int bits : {8, 24, 32}) {
    // The picture image is one column wider than the file, so the loader must also cope with a
    // target larger than the picture. The alpha image has the exact size.
    ScopedImage image(ref.width + 1, ref.height, bits);
    ScopedImage alpha(ref.width, ref.height, 8);
    const int rc = loadtgawithalpha(path.c_str(), image.get(), alpha.get());
    // An 8-bit image cannot take a colour file, so BADARG is accepted at this depth and the loop
    // goes on to 24 and 32 bits. Any other failure ends the check.
    if (bits == 8 && rc == QOV_IMG_BADARG) continue;  // colour file
    if (rc != QOV_IMG_OK) return "alpha load failed with " + std::to_string(rc);
    // Alpha inside the picture is compared at 32 bits only, as a 24-bit or 8-bit image has no room
    // for it.
    const std::string diff =
        diffRgba(ref, rgbaOf(*image, ref.width, ref.height), bits == 32, tolerance);
    if (!diff.empty()) return diff;
    const Bytes got = bytesOf(*alpha, ref.width, ref.height);
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != ref.px[4 * i + 3])
        return "alpha " + std::to_string(got[i]) + " at " + std::to_string(i) + ", expected " +
               std::to_string(ref.px[4 * i + 3]);
  }
  return "";
}

// The name becomes both the file name and the test's suffix. The four numbers are what tgainfo
// must report; alphaBits above 0 also makes the test add the alpha ramp to the options.
struct MadeCase {
  const char* name;
  const char* options;
  int type;
  int bits;
  int colourBits;
  int alphaBits;
};

// Run-coded types are the plain type plus 8: 1 and 9 mapped, 2 and 10 colour, 3 and 11 grey. A
// 32-bit pixel counts as 24 colour bits and 8 alpha bits.
const MadeCase kMadeCases[] = {
    {"mapped", "-type palette -compress none", 1, 8, 8, 0},
    {"mapped_rle", "-type palette -compress RLE", 9, 8, 8, 0},
    {"rgb24", "-type truecolor -compress none", 2, 24, 24, 0},
    {"rgb24_rle", "-type truecolor -compress RLE", 10, 24, 24, 0},
    {"rgba32", "-compress none", 2, 32, 24, 8},
    {"rgba32_rle", "-compress RLE", 10, 32, 24, 8},
    {"grey", "-colorspace gray -compress none", 3, 8, 8, 0},
    {"grey_rle", "-colorspace gray -compress RLE", 11, 8, 8, 0},
};

class TgaMadeFiles : public TgaTest, public ::testing::WithParamInterface<MadeCase> {};

TEST_P(TgaMadeFiles, InfoAndPixelsMatchTheReference) {
  const MadeCase& c = GetParam();
  const std::string options = std::string(c.alphaBits ? kAlphaRamp : "") + " " + c.options;
  const std::string path = made(std::string(c.name) + ".tga", options);
  TgaInfo info{};
  ASSERT_EQ(tgainfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, kWidth);
  EXPECT_EQ(info.Height, kHeight);
  EXPECT_EQ(info.ImageType, c.type);
  EXPECT_EQ(info.BitsPerPixel, c.bits);
  EXPECT_EQ(info.ColourBits, c.colourBits);
  EXPECT_EQ(info.AlphaBits, c.alphaBits);
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadtga, c.bits <= 8, c.alphaBits > 0, true), "");
  EXPECT_EQ(checkAlphaLoader(path), "");
}

// The names end up in test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, TgaMadeFiles, ::testing::ValuesIn(kMadeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- variants built from the reference tool's plain files ---------------------

struct Plain {
  int width, height, bytes;
  size_t data;
};
// Finds the pixels from the header alone, so the input must hold at least the 18 header bytes. The
// callers treat what follows as fixed-size pixels, which is true only of files without run coding.
Plain plainOf(const Bytes& b) {
  const int w = b[12] | (b[13] << 8);
  const int h = b[14] | (b[15] << 8);
  size_t mapBytes = 0;
  // Entry sizes round up to whole bytes, so 15-bit entries take 2. A map of 256 entries at 24 bits
  // takes 768 bytes, and with no id field the pixels start at 18 + 0 + 768 = 786.
  if (b[1]) mapBytes = static_cast<size_t>(b[5] | (b[6] << 8)) * ((b[7] + 7) / 8);
  return {w, h, b[16] / 8, 18 + b[0] + mapBytes};
}

// Rows stored from the top (descriptor bit 5).
Bytes topOrigin(const Bytes& in) {
  const Plain p = plainOf(in);
  Bytes out(in);
  const size_t row = static_cast<size_t>(p.width) * p.bytes;
  // Row 0 goes to the last place and so on. Reading from the input and writing to the copy keeps
  // rows from being overwritten before they are moved.
  for (int y = 0; y < p.height; ++y)
    std::copy_n(in.begin() + p.data + y * row, row,
                out.begin() + p.data + (p.height - 1 - y) * row);
  // The bit is set, not toggled: the file shows the same picture as before only if its rows were
  // stored from the bottom.
  out[17] |= 0x20;
  return out;
}

// Pixels stored from the right (descriptor bit 4).
Bytes rightOrigin(const Bytes& in) {
  const Plain p = plainOf(in);
  Bytes out(in);
  // Each pixel moves as a whole, so its channel bytes keep their order. In a line of 37, pixel 0
  // goes to 36 and pixel 18 stays where it is.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      std::copy_n(
          in.begin() + p.data + (static_cast<size_t>(y) * p.width + x) * p.bytes, p.bytes,
          out.begin() + p.data + (static_cast<size_t>(y) * p.width + (p.width - 1 - x)) * p.bytes);
  out[17] |= 0x10;
  return out;
}

// 24- or 32-bit pixels cut to 16 bits (5 bits a colour and the top bit set
// for alpha of 128 or more), with `attributeBits` in the descriptor.
Bytes sixteenBits(const Bytes& in, int attributeBits) {
  // Takes pixels of 3 or 4 bytes stored plainly. Header, id and map are copied, and anything after
  // the pixels is dropped.
  const Plain p = plainOf(in);
  Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(p.data));
  out[16] = 16;
  // Mask 0x30 keeps the two origin bits, so the picture's orientation survives, while the old
  // attribute count is replaced.
  out[17] = static_cast<uint8_t>((in[17] & 0x30) | attributeBits);
  for (int i = 0; i < p.width * p.height; ++i) {
    const uint8_t* q = in.data() + p.data + p.bytes * static_cast<size_t>(i);
    const bool opaque = p.bytes < 4 || q[3] >= 128;
    // Bytes come as blue, green, red. Blue 255, green 128, red 8 with alpha 128 give 31 + (16 <<
    // 5) + (1 << 10) + 0x8000 = 0x861F, stored low byte first.
    const unsigned v =
        (q[0] >> 3) | ((q[1] >> 3) << 5) | ((q[2] >> 3) << 10) | (opaque ? 0x8000 : 0);
    putLe16(out, v);
  }
  return out;
}

// The reshape function gets the whole source file and returns the whole new one. The flags and bit
// counts describe the reshaped file, not its source.
struct ReshapedCase {
  const char* name;
  const char* options;
  std::function<Bytes(const Bytes&)> reshape;
  bool indexed;
  int colourBits;
  int alphaBits;
  // 5-bit channels are widened by repeating their bits (as in BMP files);
  // the reference tool scales them down by a hair.
  int tolerance = 0;
};

// Only the two 16-bit rows lose precision and need a tolerance of 1. The argb16 row gets the alpha
// ramp, so its top bit is set in some pixels and clear in others.
const ReshapedCase kReshapedCases[] = {
    {"top_rgb24", "-type truecolor -compress none", topOrigin, false, 24, 0},
    {"top_mapped", "-type palette -compress none", topOrigin, true, 8, 0},
    {"right_rgba32", "-compress none", rightOrigin, false, 24, 8},
    {"right_top_grey", "-colorspace gray -compress none",
     [](const Bytes& b) { return rightOrigin(topOrigin(b)); }, true, 8, 0},
    {"rgb16", "-compress none", [](const Bytes& b) { return sixteenBits(b, 0); }, false, 15, 0, 1},
    {"argb16", "-compress none", [](const Bytes& b) { return sixteenBits(b, 1); }, false, 15, 1, 1},
};

class TgaReshapedFiles : public TgaTest, public ::testing::WithParamInterface<ReshapedCase> {};

TEST_P(TgaReshapedFiles, PixelsMatchTheReference) {
  const ReshapedCase& c = GetParam();
  const std::string options = std::string(c.alphaBits ? kAlphaRamp : "") + " " + c.options;
  const std::string source = made(std::string(c.name) + "_src.tga", options);
  const std::string path = file(std::string(c.name) + ".tga");
  // The reference tool later decodes this reshaped file too, so both sides of the comparison start
  // from the same bytes.
  writeFile(path, c.reshape(readFile(source)));
  TgaInfo info{};
  ASSERT_EQ(tgainfo(path.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.ColourBits, c.colourBits);
  EXPECT_EQ(info.AlphaBits, c.alphaBits);
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadtga, c.indexed, c.alphaBits > 0, true, c.tolerance),
            "");
  EXPECT_EQ(checkAlphaLoader(path, c.tolerance), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, TgaReshapedFiles, ::testing::ValuesIn(kReshapedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A 32-bit file whose descriptor claims no attribute bits has no alpha: the
// fourth byte is ignored.
TEST_F(TgaTest, ThirtyTwoBitsWithoutAttributeBitsAreOpaque) {
  Bytes bytes = readFile(made("noattr_src.tga", std::string(kAlphaRamp) + " -compress none"));
  // The low four bits of byte 17 hold the attribute count. Clearing them leaves the origin bits
  // and the 32-bit pixel size alone, so the alpha ramp is still in the data.
  bytes[17] &= 0xF0;
  TgaInfo info{};
  ASSERT_EQ(qov::image::tgaInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.ColourBits, 24);
  EXPECT_EQ(info.AlphaBits, 0);
  ScopedImage image(kWidth, kHeight, 32);
  ScopedImage alpha(kWidth, kHeight, 8);
  ASSERT_EQ(qov::image::tgaLoadMem(bytes.data(), bytes.size(), image.get(), alpha.get()),
            QOV_IMG_OK);
  // The ramp stays below 255, so a plane full of 255 cannot have come from the fourth bytes.
  const Bytes a = bytesOf(*alpha, kWidth, kHeight);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 255; }));
}

// Run packets may run on from one line into the next; a colour map may start
// past entry 0.
TEST(TgaRuns, CarryAcrossLinesAndOffsetMaps) {
  // No id field, a colour map present, and type 9, mapped with runs.
  Bytes f = {0, 1, 9};
  putLe16(f, 5);  // first map entry
  putLe16(f, 2);  // map length
  f.push_back(24);
  // These four bytes are the picture's x and y origin; the size, 3 by 2, follows.
  for (int i = 0; i < 4; ++i)
    f.push_back(0);
  putLe16(f, 3);
  putLe16(f, 2);
  f.push_back(8);
  f.push_back(0x20);  // top-left origin
  for (int b : {10, 20, 30, 40, 50, 60})
    f.push_back(static_cast<uint8_t>(b));
  // Four pixels of 5 (the run crosses into the second line), then two raw.
  for (int b : {0x83, 5, 0x01, 6, 5})
    f.push_back(static_cast<uint8_t>(b));
  ScopedImage image(3, 2, 8);
  ASSERT_EQ(qov::image::tgaLoadMem(f.data(), f.size(), image.get(), nullptr), QOV_IMG_OK);
  EXPECT_EQ(bytesOf(*image, 3, 2), (Bytes{5, 5, 5, 5, 6, 5}));
  // Pixel values count from entry 0, not from the first stored one, so the palette must reach
  // entry 6: 5 skipped plus 2 stored makes 7. Stored entries are blue, green, red.
  EXPECT_EQ(image->Colours, 7);
  EXPECT_EQ(image->Palette[5].Blue, 10);
  EXPECT_EQ(image->Palette[6].Red, 60);
  ScopedImage colour(3, 2, 24);
  ASSERT_EQ(qov::image::tgaLoadMem(f.data(), f.size(), colour.get(), nullptr), QOV_IMG_OK);
  const Rgba rgba = rgbaOf(*colour, 3, 2);
  EXPECT_EQ(rgba.at(1, 1)[0], 60);
  EXPECT_EQ(rgba.at(1, 1)[2], 40);
}

// ---- writing -------------------------------------------------------------------

struct WriterCase {
  int bits;
  int option;
};

class TgaWriter : public TgaTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(TgaWriter, ReferenceReadsBackEveryPixel) {
  const WriterCase c = GetParam();
  Rgba picture;
  ASSERT_TRUE(magickRgba(file("base.png"), picture));
  // Alpha in steps of 8 pixels, so that lines still have runs.
  for (int i = 0; i < kWidth * kHeight; ++i)
    picture.px[4 * i + 3] = static_cast<uint8_t>(i % kWidth / 8 * 50 + 20);
  ScopedImage colour(kWidth, kHeight, 32);
  fillImage(*colour, picture);
  ScopedImage image(kWidth, kHeight, c.bits);
  if (c.bits == 8) {
    ASSERT_EQ(convertrgbtopal(image.get(), colour.get(), 100), QOV_IMG_OK);
  } else {
    fillImage(*image, picture);
  }
  // Taken from the image after conversion, so colours lost in the 8-bit palette do not count
  // against the writer.
  const Rgba expected = rgbaOf(*image, kWidth, kHeight);
  const std::string path =
      file("written" + std::to_string(c.bits) + "_" + std::to_string(c.option) + ".tga");
  ASSERT_EQ(savetga(path.c_str(), image.get(), c.option), QOV_IMG_OK);

  TgaInfo info{};
  ASSERT_EQ(tgainfo(path.c_str(), &info), QOV_IMG_OK);
  // Option 1 selects run coding and adds 8 to the type: 10 for run-coded colour, 9 for run-coded
  // mapped.
  EXPECT_EQ(info.ImageType, (c.bits == 8 ? 1 : 2) + 8 * c.option);
  EXPECT_EQ(info.BitsPerPixel, c.bits);
  EXPECT_EQ(info.AlphaBits, c.bits == 32 ? 8 : 0);
  Rgba back;
  ASSERT_TRUE(magickRgba(path, back, true));
  EXPECT_EQ(diffRgba(expected, back, c.bits == 32), "");
  EXPECT_EQ(checkLoaderAgainstMagick(path, loadtga, c.bits == 8, c.bits == 32, true), "");
  // The limit is the size of the bare pixels, 2553 bytes at 24 bits, though the file must also fit
  // its header in it.
  if (c.option == 1) {
    // The picture has runs (the line, the shapes): coding must pay off.
    EXPECT_LT(readFile(path).size(), static_cast<size_t>(kWidth * kHeight * c.bits / 8));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TgaWriter,
                         ::testing::Values(WriterCase{8, 0}, WriterCase{8, 1}, WriterCase{24, 0},
                                           WriterCase{24, 1}, WriterCase{32, 0}, WriterCase{32, 1}),
                         [](const auto& p) {
                           return std::to_string(p.param.bits) + (p.param.option ? "_rle" : "");
                         });

// Lines of raw and run packets at the 128-pixel limits.
TEST(TgaWriterRuns, LongLinesRoundTrip) {
  ScopedImage image(300, 3, 24);
  for (int y = 0; y < 3; ++y) {
    uint8_t* row = image->Pixels + y * image->Pitch;
    for (int x = 0; x < 300; ++x) {
      const int v = y == 0 ? x : y == 1 ? 7 : (x < 150 ? x : 9);
      row[3 * x] = static_cast<uint8_t>(v);
      row[3 * x + 1] = static_cast<uint8_t>(v * 3);
      row[3 * x + 2] = static_cast<uint8_t>(y);
    }
  }
  std::vector<uint8_t> out;
  ASSERT_EQ(qov::image::tgaEncode(image.get(), 1, out), QOV_IMG_OK);
  ScopedImage back(300, 3, 24);
  ASSERT_EQ(qov::image::tgaLoadMem(out.data(), out.size(), back.get(), nullptr), QOV_IMG_OK);
  EXPECT_EQ(diffRgba(rgbaOf(*image, 300, 3), rgbaOf(*back, 300, 3), true), "");
}

TEST(TgaWriterArgs, RefusesWhatItCannotWrite) {
  TempDir dir;
  ScopedImage image(4, 4, 24);
  // Options are 0 and 1 only; a 4-bit image and a null image are refused with the same status.
  EXPECT_EQ(savetga(dir.file("x.tga").c_str(), image.get(), 2), QOV_IMG_BADARG);
  ScopedImage four(4, 4, 4);
  EXPECT_EQ(savetga(dir.file("x.tga").c_str(), four.get(), 0), QOV_IMG_BADARG);
  EXPECT_EQ(savetga(dir.file("x.tga").c_str(), nullptr, 0), QOV_IMG_BADARG);
}

// ---- bad files -------------------------------------------------------------------

const Corruption kCorruptions[] = {
    {"empty", [](Bytes& b) { b.clear(); }, QOV_IMG_BADFORMAT},
    {"header_only", [](Bytes& b) { b.resize(18); }, QOV_IMG_BADFORMAT},
    {"map_type_2", [](Bytes& b) { b[1] = 2; }, QOV_IMG_BADFORMAT},
    {"type_0", [](Bytes& b) { b[2] = 0; }, QOV_IMG_BADFORMAT},
    {"type_7", [](Bytes& b) { b[2] = 7; }, QOV_IMG_BADFORMAT},
    {"huffman", [](Bytes& b) { b[2] = 32; }, QOV_IMG_UNSUPPORTED},
    {"mapped_without_map", [](Bytes& b) { b[2] = 9; }, QOV_IMG_BADFORMAT},
    {"zero_width", [](Bytes& b) { b[12] = b[13] = 0; }, QOV_IMG_BADFORMAT},
    {"depth_12", [](Bytes& b) { b[16] = 12; }, QOV_IMG_BADFORMAT},
    {"id_past_end",
     [](Bytes& b) {
       // The id would end at 18 + 255 = 273, past the 100 bytes that are kept.
       b[0] = 255;
       b.resize(100);
     },
     QOV_IMG_BADFORMAT},
    {"map_past_end",
     [](Bytes& b) {
       // The map would need 65535 entries of 4 bytes, 262140 bytes, far more than the file holds.
       b[1] = 1;
       b[5] = b[6] = 0xFF;
       b[7] = 32;
     },
     QOV_IMG_BADFORMAT},
    {"taller_than_data", [](Bytes& b) { b[15] = 0x40; }, QOV_IMG_BADFORMAT},
    {"rle_stream_cut", [](Bytes& b) { b.resize(b.size() / 2); }, QOV_IMG_BADFORMAT},
    {"plain_pixels_cut", [](Bytes& b) { b[2] = 2; }, QOV_IMG_BADFORMAT},
};

class TgaCorrupt : public TgaTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(TgaCorrupt, IsRefused) {
  // The starting point is a run-coded 24-bit file of type 10 without a map. Each case damages its
  // own fresh copy, and the expected status tells unsupported coding from a bad file.
  Bytes bad = readFile(made("good.tga", "-type truecolor -compress RLE"));
  GetParam().apply(bad);
  expectRefused(std::string(GetParam().name) + ".tga", bad, loadtga, tgainfo, 24,
                GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaCorrupt, ::testing::ValuesIn(kCorruptions),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgaTest, TruncatedFilesAreRefused) {
  for (const char* options :
       {"-type truecolor -compress none", "-compress RLE", "-type palette -compress RLE"}) {
    const Bytes whole = readFile(made("whole.tga", options));
    // Every shorter length is tried, from nothing to one byte less than the file, so a picture
    // missing just its last byte must fail too.
    for (size_t n = 0; n < whole.size(); ++n) {
      ScopedImage image(kWidth, kHeight, 32);
      ScopedImage alpha(kWidth, kHeight, 8);
      ASSERT_NE(qov::image::tgaLoadMem(whole.data(), n, image.get(), alpha.get()), QOV_IMG_OK)
          << options << " cut to " << n;
    }
  }
}

// Files of the other formats are not taken for TGA pictures.
TEST_F(TgaTest, OtherFormatsAreNotTga) {
  for (const char* out :
       {"PNG:x.png", "GIF:x.gif", "JPEG:x.jpg", "TIFF:x.tif", "BMP3:x.bmp", "PCX:x.pcx"}) {
    const std::string spec(out);
    // The part up to the colon tells the tool which format to write; the rest is the file name.
    const std::string path = file(spec.substr(spec.find(':') + 1));
    ASSERT_TRUE(
        magick("'" + file("base.png") + "' '" + spec.substr(0, spec.find(':') + 1) + path + "'"));
    TgaInfo info{};
    // TGA files have no signature at the start, so refusal rests on the header fields; any status
    // but OK will do.
    EXPECT_NE(tgainfo(path.c_str(), &info), QOV_IMG_OK) << out;
  }
}

TEST_F(TgaTest, AlphaLoaderNeedsAnAlphaImage) {
  const std::string path = made("alpha_args.tga", "-compress none");
  ScopedImage image(kWidth, kHeight, 24);
  EXPECT_EQ(loadtgawithalpha(path.c_str(), image.get(), nullptr), QOV_IMG_BADARG);
  ScopedImage wrong(kWidth, kHeight, 24);
  EXPECT_EQ(loadtgawithalpha(path.c_str(), image.get(), wrong.get()), QOV_IMG_BADARG);
  ScopedImage grey(kWidth, kHeight, 8);
  // This is the status checkAlphaLoader relies on when it passes over the 8-bit image for colour
  // files.
  EXPECT_EQ(loadtga(path.c_str(), grey.get()), QOV_IMG_BADARG);
}

}  // namespace
