// JPEG reading and writing, checked against the reference tool's decoding of
// the same files (within a level or two: the decoders may round differently).
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <cstdlib>
#include <functional>

#include "platform/image/image_codecs.h"
#include "support/im_tools.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;

// Checks the JPEG calls from both sides: files from the reference tool, from savejpg or straight
// from libjpeg are read and compared, and images written by savejpg are decoded again by the
// reference tool. Tests on whole files go through paths, while those that alter bytes keep the
// file in a vector and use jpegInfoMem and jpegLoadMem, mostly by way of decoded(). Byte patches
// are placed relative to the offset frameMarker finds, so they need a baseline file. The sizes 61
// and 47 written into the tests are those of the shared opaque source picture and must change with
// it.
constexpr int kTolerance = 2;

struct JpegReadCase {
  const char* name;
  const char* pattern;
  int codingType;
  int bitsPerPixel;
  int components;
  int tolerance;  // CMYK pictures pass through two colour conversions
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of JpegReadCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const JpegReadCase& c, std::ostream* os) {
  *os << c.name;
}

// Coding type 0 stands for baseline and 2 for progressive. Bits per pixel is 8 for one component
// and 24 otherwise, so the CMYK file expects 24 although it holds four components.
const JpegReadCase kJpegReadCases[] = {
    {"Baseline", "{opaque} -quality 90 JPEG:{out}", 0, 24, 3, kTolerance},
    {"Progressive", "{opaque} -quality 90 -interlace Plane JPEG:{out}", 2, 24, 3, kTolerance},
    {"NoSubsampling", "{opaque} -sampling-factor 1x1 JPEG:{out}", 0, 24, 3, kTolerance},
    {"Grey", "{opaque} -colorspace Gray JPEG:{out}", 0, 8, 1, kTolerance},
    {"GreyProgressive", "{opaque} -colorspace Gray -interlace Plane JPEG:{out}", 2, 8, 1,
     kTolerance},
    {"Cmyk", "{opaque} -colorspace CMYK -quality 95 JPEG:{out}", 0, 24, 4, 4},
};

// Serves the TEST_P cases alone. The plain TEST(JpegRead, ...) tests are registered as suite
// JpegRead and these as Files/JpegRead, so GoogleTest does not see two fixture classes in one
// suite.
class JpegRead : public ::testing::TestWithParam<JpegReadCase> {};

TEST_P(JpegRead, InfoAndPixelsMatchTheReference) {
  const JpegReadCase& c = GetParam();
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("picture.jpg");
  ASSERT_TRUE(magickPattern(c.pattern, testSources(), file));

  JpegInfo info{};
  ASSERT_EQ(jpeginfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, 61);
  EXPECT_EQ(info.Height, 47);
  EXPECT_EQ(info.CodingType, c.codingType);
  EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(info.Components, c.components);
  // The helper's result is compared with an empty string rather than tested as a boolean, so that
  // a failure prints its text.
  EXPECT_EQ(checkLoadWithin(file, loadjpg, 24, c.tolerance), "");
  EXPECT_EQ(checkLoadWithin(file, loadjpg, 32, c.tolerance), "");

  // Grey pictures also load as indexes into a grey ramp; colour ones do not.
  ScopedImage indexed(61, 47, 8);
  // The result is kept instead of asserted at once, because the same call must succeed for a grey
  // file and be refused for a colour one.
  const int rc = loadjpg(file.c_str(), indexed.get());
  if (c.bitsPerPixel == 8) {
    ASSERT_EQ(rc, QOV_IMG_OK);
    EXPECT_EQ(indexed->Colours, 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(indexed->Palette[i].Green, i);
    EXPECT_EQ(checkLoadWithin(file, loadjpg, 8, c.tolerance), "");
  } else {
    EXPECT_EQ(rc, QOV_IMG_BADARG);
  }
}

// The name function turns each case name into the last part of the test name. GoogleTest accepts
// only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Files, JpegRead, ::testing::ValuesIn(kJpegReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A photo-sized picture (24 million pixels) gives its information and
// loads, into an image one column wider as the graphics input allocates it.
TEST(JpegRead, PhotoSizedPictureLoads) {
  constexpr int kW = 6000;
  constexpr int kH = 4000;
  ScopedImage source(kW, kH, 24);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = source->Pixels + static_cast<size_t>(y) * source->Pitch;
    for (int x = 0; x < kW; ++x) {
      // The products stay well inside an int: 5999 * 255 is 1529745, which divided by 6000 gives
      // 254. Slow ramps like these lose little in JPEG coding, which is what allows the small
      // tolerance at the end.
      row[3 * x] = static_cast<uint8_t>(x * 255 / kW);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / kH);
      row[3 * x + 2] = 128;
    }
  }
  TempDir dir;
  const std::string file = dir.file("photo.jpg");
  ASSERT_EQ(savejpg(file.c_str(), source.get(), 90), QOV_IMG_OK);
  JpegInfo info{};
  ASSERT_EQ(jpeginfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, kW);
  EXPECT_EQ(info.Height, kH);
  EXPECT_EQ(info.CodingType, 0);
  EXPECT_EQ(info.BitsPerPixel, 24);
  // The extra column is left out of the comparison: rgbaOf below reads back only kW columns.
  ScopedImage image(kW + 1, kH, 24);
  ASSERT_EQ(image.rc(), QOV_IMG_OK);
  ASSERT_EQ(loadjpg(file.c_str(), image.get()), QOV_IMG_OK);
  // A smooth picture comes back within a few levels, corners included.
  const Rgba expected = rgbaOf(*source, kW, kH);
  const Rgba got = rgbaOf(*image, kW, kH);
  // Four corners and the centre stand for the whole picture. A row shifted by the wider image, or
  // a load that stopped early, would show at the right or bottom corners.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{kW / 2, kH / 2},
                             std::pair{0, kH - 1}, std::pair{kW - 1, kH - 1}})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got.at(x, y)[c], expected.at(x, y)[c], 4) << x << "," << y;
}

// Encodes the picture with libjpeg directly, for codings the reference tool
// does not write.
std::vector<uint8_t> encodeWithLibjpeg(const Rgba& picture, bool arithmetic, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  // libjpeg reports errors through this table, even those raised while the compressor is being
  // created, so it is set before jpeg_create_compress.
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  // Starting from a null buffer makes jpeg_mem_dest allocate the output itself and enlarge it as
  // needed. The final pointer and size are stored by jpeg_finish_compress, and the memory then
  // belongs to the caller.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(picture.width);
  c.image_height = static_cast<JDIMENSION>(picture.height);
  c.input_components = 4;
  // This libjpeg-turbo colour space takes four bytes per pixel and ignores the fourth, so Rgba
  // rows can be passed without repacking. It must be set before jpeg_set_defaults, which chooses
  // the file's colour space from it.
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // Both coding choices come after jpeg_set_defaults, which would reset them.
  c.arith_code = arithmetic ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is not a pointer to const, but the compressor only reads the row.
    // jpeg_write_scanlines advances next_scanline, and that ends the loop.
    JSAMPROW row = const_cast<uint8_t*>(picture.at(0, static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied first because jpeg_destroy_compress does not release this buffer; it came
  // from malloc and needs free.
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Returns the image's pixels even when the load fails, so callers have to look at the status. Each
// call overwrites it.
Rgba decoded(const std::vector<uint8_t>& jpeg, int w, int h, int* status) {
  ScopedImage image(w, h, 24);
  *status = qov::image::jpegLoadMem(jpeg.data(), jpeg.size(), image.get());
  return rgbaOf(*image, w, h);
}

TEST(JpegRead, ArithmeticCodingIsDecoded) {
  Rgba source;
  ASSERT_TRUE(magickRgba(testSources().opaque, source));
  int status = 0;
  // The Huffman file from the same encoder is the yardstick, not the source picture, since
  // quantisation has already changed the source's levels.
  const Rgba huffman = decoded(encodeWithLibjpeg(source, false, false), 61, 47, &status);
  ASSERT_EQ(status, QOV_IMG_OK);
  // Entropy coding is lossless: the same coefficients give the same pixels.
  for (const bool progressive : {false, true}) {
    const std::vector<uint8_t> bytes = encodeWithLibjpeg(source, true, progressive);
    JpegInfo info{};
    ASSERT_EQ(qov::image::jpegInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_OK);
    // Sequential arithmetic coding shares type 1 with extended Huffman coding; progressive files
    // report 2 whichever entropy coder they use.
    EXPECT_EQ(info.CodingType, progressive ? 2 : 1);
    EXPECT_EQ(diffRgba(huffman, decoded(bytes, 61, 47, &status), false), "");
    EXPECT_EQ(status, QOV_IMG_OK);
  }
}

// Offset of the frame header's marker byte (the byte after 0xFF).
size_t frameMarker(const std::vector<uint8_t>& jpeg) {
  // The search starts behind the two-byte start marker, so the smallest offset it can return is 3
  // and 0 is free to mean not found. Only the baseline marker 0xC0 is matched; a progressive file
  // has 0xC2 instead.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 1;
  return 0;
}

TEST(JpegRead, CodingTypeFollowsTheFrameHeader) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("base.jpg");
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -quality 90 JPEG:" + file));
  const std::vector<uint8_t> base = readFile(file);
  const size_t sof = frameMarker(base);
  ASSERT_NE(sof, 0u);
  int status = 0;
  const Rgba baseline = decoded(base, 61, 47, &status);
  ASSERT_EQ(status, QOV_IMG_OK);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int codingType;
  };
  // Offsets count from the marker byte: the length is at +1, the sample precision at +3, the
  // height at +4, the width at +6 and the component count at +8.
  const Case cases[] = {
      // Extended sequential Huffman coding decodes like baseline.
      {"extended", patched(base, sof, {0xC1}), 1},
      {"lossless", patched(base, sof, {0xC3}), -1},
      {"hierarchical", patched(base, sof, {0xC5}), -1},
      {"12-bit samples", patched(base, sof + 3, {12}), -1},
      {"two components", patched(base, sof + 8, {2}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegInfo info{};
    // The information call succeeds even for codings the loader refuses. Callers tell them apart
    // by the coding type of -1.
    ASSERT_EQ(qov::image::jpegInfoMem(c.bytes.data(), c.bytes.size(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.CodingType, c.codingType);
    EXPECT_EQ(info.Width, 61);
    const Rgba pixels = decoded(c.bytes, 61, 47, &status);
    if (c.codingType >= 0) {
      EXPECT_EQ(status, QOV_IMG_OK);
      EXPECT_EQ(diffRgba(baseline, pixels, false), "");
    } else {
      EXPECT_NE(status, QOV_IMG_OK);
    }
  }
}

// Segments whose length field is below 2 step over nothing in the decoder;
// the information call must read them the same way, or it refuses files the
// loader decodes.
TEST(JpegRead, ShortSegmentLengthsAreReadAsTheDecoderReadsThem) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("base.jpg");
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -quality 90 JPEG:" + file));
  const std::vector<uint8_t> base = readFile(file);
  int status = 0;
  const Rgba baseline = decoded(base, 61, 47, &status);
  ASSERT_EQ(status, QOV_IMG_OK);
  for (uint8_t length : {0, 1}) {
    // Without the cast the uint8_t would be printed as a control character.
    SCOPED_TRACE(static_cast<int>(length));
    // The segment goes between the start marker and the first segment of the base file. A reader
    // that moved on by length - 2 would step back two bytes for length 0 and one for length 1, and
    // so lose its place.
    std::vector<uint8_t> bytes(base.begin(), base.begin() + 2);
    bytes.insert(bytes.end(), {0xFF, 0xEE, 0x00, length});
    bytes.insert(bytes.end(), base.begin() + 2, base.end());
    JpegInfo info{};
    ASSERT_EQ(qov::image::jpegInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.Width, 61);
    EXPECT_EQ(info.Height, 47);
    EXPECT_EQ(diffRgba(baseline, decoded(bytes, 61, 47, &status), false), "");
    EXPECT_EQ(status, QOV_IMG_OK);
  }
}

TEST(JpegRead, MissingFileAndBadArguments) {
  TempDir dir;
  JpegInfo info{};
  ScopedImage image(4, 4, 24);
  EXPECT_EQ(jpeginfo(dir.file("none.jpg").c_str(), &info), QOV_IMG_NOFILE);
  EXPECT_EQ(loadjpg(dir.file("none.jpg").c_str(), image.get()), QOV_IMG_NOFILE);
  // The file is missing as well, so this result shows that the null argument takes precedence over
  // QOV_IMG_NOFILE.
  EXPECT_EQ(jpeginfo(dir.file("none.jpg").c_str(), nullptr), QOV_IMG_BADARG);
}

TEST(JpegRead, CorruptFilesFailCleanly) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string base = dir.file("base.jpg");
  const std::string progressive = dir.file("progressive.jpg");
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -quality 90 JPEG:" + base));
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -interlace Plane JPEG:" + progressive));
  const std::vector<uint8_t> good = readFile(base);
  const std::vector<uint8_t> goodProgressive = readFile(progressive);
  const size_t sof = frameMarker(good);
  ASSERT_NE(sof, 0u);

  // The flag is true where the damage keeps the headers from being read, and false where the frame
  // header can still be reached, as in a file cut in half. Offset 4 is the length of the first
  // segment: two bytes of start marker and two of segment marker come before it.
  expectDamagedRefused<JpegInfo>(
      {
          {"empty", {}, true},
          {"start marker only", truncated(good, 2), true},
          {"inside the tables", truncated(good, sof - 10), true},
          {"not a JPEG", patched(good, 0, {'G', 'I', 'F'}), true},
          {"half the data", truncated(good, good.size() / 2), false},
          {"last scan bytes missing", truncated(good, good.size() - 40), false},
          {"progressive, half the data", truncated(goodProgressive, goodProgressive.size() / 2),
           false},
          {"zero width", patched(good, sof + 6, {0, 0}), false},
          {"segment length past the end", patched(good, 4, {0xFF, 0xFF}), true},
      },
      qov::image::jpegInfoMem, qov::image::jpegLoadMem, 24, false);
}

TEST(JpegWrite, ReadsBackCloseToTheSource) {
  ASSERT_FALSE(testSources().opaque.empty());
  Rgba source;
  ASSERT_TRUE(magickRgba(testSources().opaque, source));
  TempDir dir;
  const std::string file = dir.file("out.jpg");
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    ScopedImage image(source.width, source.height, bits);
    fillImage(*image, source);
    ASSERT_EQ(savejpg(file.c_str(), image.get(), 95), QOV_IMG_OK);
    // The reference tool estimates this figure from the quantisation tables, so it shows that the
    // requested quality reached the file.
    EXPECT_EQ(magickIdentify("%Q", file), "95");
    Rgba ref;
    ASSERT_TRUE(magickRgba(file, ref));
    ScopedImage back(source.width, source.height, 24);
    ASSERT_EQ(loadjpg(file.c_str(), back.get()), QOV_IMG_OK);
    // Both sides decode the same file here, so coding loss plays no part and the tight tolerance
    // applies.
    EXPECT_LE(maxDifference(ref, rgbaOf(*back, source.width, source.height), false), kTolerance);
    // Sharp edges of the test picture cost some levels even at quality 95.
    EXPECT_LE(maxDifference(source, ref, false), 24);
    long total = 0;
    // Every fourth byte is alpha, which JPEG does not store. At 61 by 47 there are 8601 colour
    // values, so the sum must stay below 17202.
    for (size_t i = 0; i < source.px.size(); ++i)
      if (i % 4 != 3) total += std::abs(int(source.px[i]) - int(ref.px[i]));
    EXPECT_LT(total / double(source.width * source.height * 3), 2.0);
  }
}

TEST(JpegWrite, PaletteImagesAreWrittenInColour) {
  TempDir dir;
  const std::string file = dir.file("out.jpg");
  ScopedImage image(40, 30, 8);
  // The table entries are ordered blue, green, red, with a fourth byte that is left 0.
  image->Palette[1] = {0, 0, 255, 0};  // red
  image->Palette[2] = {255, 0, 0, 0};  // blue
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      image->Pixels[y * image->Pitch + x] = x < 20 ? 1 : 2;
  ASSERT_EQ(savejpg(file.c_str(), image.get(), 90), QOV_IMG_OK);
  JpegInfo info{};
  ASSERT_EQ(jpeginfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Components, 3);
  Rgba ref;
  ASSERT_TRUE(magickRgba(file, ref));
  // Only the leftmost 8 columns are compared. They lie in a plain red area, away from the colour
  // change at column 20, where block coding and reduced colour resolution would blur the edge.
  EXPECT_LE(maxDifference(rgbaOf(*image, 40, 30).crop(8, 30), ref.crop(8, 30), false), 8);
}

TEST(JpegWrite, QualityDecidesTheSize) {
  ASSERT_FALSE(testSources().opaque.empty());
  Rgba source;
  ASSERT_TRUE(magickRgba(testSources().opaque, source));
  ScopedImage image(source.width, source.height, 24);
  fillImage(*image, source);
  std::vector<uint8_t> low, high, clamped;
  ASSERT_EQ(qov::image::jpegEncode(image.get(), 20, low), QOV_IMG_OK);
  ASSERT_EQ(qov::image::jpegEncode(image.get(), 95, high), QOV_IMG_OK);
  // A quality beyond the range must be accepted and limited. The limit has to lie above 95, since
  // the result is expected to be larger than that file.
  ASSERT_EQ(qov::image::jpegEncode(image.get(), 1000, clamped), QOV_IMG_OK);
  EXPECT_LT(low.size(), high.size());
  EXPECT_GT(clamped.size(), high.size());
}

TEST(JpegWrite, RefusesWhatItCannotWrite) {
  TempDir dir;
  ScopedImage odd(8, 8, 16);
  ScopedImage fine(8, 8, 24);
  EXPECT_EQ(savejpg(dir.file("a.jpg").c_str(), nullptr, 90), QOV_IMG_BADARG);
  EXPECT_EQ(savejpg(dir.file("a.jpg").c_str(), odd.get(), 90), QOV_IMG_BADARG);
  // The 24-bit image is one that can be written, so the missing folder alone accounts for the
  // error.
  EXPECT_EQ(savejpg(dir.file("no/such/folder.jpg").c_str(), fine.get(), 90), QOV_IMG_WRITE);
}

}  // namespace
