// GIF reading and writing, checked against the reference tool's decoding of
// the same files and against files built here with giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/image/image_codecs.h"
#include "support/im_tools.h"
#include "support/picture_suite.h"
#include "support/tempdir.h"

namespace {

using namespace qovtest;

// One file that the reference tool is asked to make and what the information call must then report
// about it. The pattern goes to magickPattern together with the source pictures and the output
// path.
struct GifReadCase {
  const char* name;
  const char* pattern;
  // This is the depth of the colour table, not of the stored pixels: up to 7 colours need a table
  // of 8 entries, hence 3. The -colors option sets an upper bound only, so the Transparent case
  // allows 50 colours and still expects 5 bits.
  int bitsPerPixel;
  int frames;
  bool interlaced;  // the first image, as the file must have it
};

// GoogleTest finds this overload by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const GifReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The names become part of the test names, so they must stay unique and hold only letters, digits
// or underscores.
const GifReadCase kGifReadCases[] = {
    {"Single", "{opaque} -colors 256 GIF:{out}", 8, 1, false},
    {"FewColours", "{opaque} -colors 7 GIF:{out}", 3, 1, false},
    {"TwoColours", "{opaque} -monochrome GIF:{out}", 1, 1, false},
    {"Interlaced", "{opaque} -colors 100 -interlace GIF GIF:{out}", 7, 1, true},
    {"ThreeFrames", "{opaque} \\( {opaque} -negate \\) \\( {opaque} -flip \\) -colors 64 GIF:{out}",
     6, 3, false},
    {"Transparent", "{alpha} -channel A -threshold 50% +channel -colors 50 GIF:{out}", 5, 1, false},
};

// Whether the first image of a GIF file is interlaced.
bool firstImageInterlaced(const std::string& file) {
  // giflib is asked directly, so the check does not lean on the reader under test. False also
  // covers a file that giflib cannot open or decode.
  int error = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
  if (!gif) return false;
  bool interlaced = false;
  // The saved images exist only after a successful slurp, and the count is checked before the
  // first one is read.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0)
    interlaced = gif->SavedImages[0].ImageDesc.Interlace;
  // Closing frees the saved images, which is why the flag is copied out beforehand.
  DGifCloseFile(gif, &error);
  return interlaced;
}

// The parameterised tests run as Files/GifRead, so the plain tests below can use the name GifRead
// without a clash; those do not derive from this class.
class GifRead : public ::testing::TestWithParam<GifReadCase> {};

TEST_P(GifRead, InfoAndPixelsMatchTheReference) {
  const GifReadCase& c = GetParam();
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("picture.gif");
  ASSERT_TRUE(magickPattern(c.pattern, testSources(), file));
  // Confirms that the tool really produced the wanted row order; otherwise the Interlaced case
  // could pass without testing interlacing.
  EXPECT_EQ(firstImageInterlaced(file), c.interlaced);

  GifInfo info{};
  ASSERT_EQ(gifinfo(file.c_str(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Width, 61);
  EXPECT_EQ(info.Height, 47);
  EXPECT_EQ(info.BitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(info.Frames, c.frames);
  EXPECT_EQ(checkLoaderAgainstMagick(file, loadgif, true, false), "");
}

INSTANTIATE_TEST_SUITE_P(Files, GifRead, ::testing::ValuesIn(kGifReadCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(GifRead, ImageIsPlacedOnTheScreenOverTheBackground) {
  ASSERT_FALSE(testSources().opaque.empty());
  TempDir dir;
  const std::string file = dir.file("offset.gif");
  // The crop keeps its place on the 61 x 47 screen.
  ASSERT_TRUE(magick("'" + testSources().opaque + "' -colors 32 -crop 30x20+10+5 GIF:" + file));
  GifInfo info{};
  ASSERT_EQ(gifinfo(file.c_str(), &info), QOV_IMG_OK);
  ASSERT_EQ(info.Width, 61);
  ASSERT_EQ(info.Height, 47);
  Rgba frame;
  // The reference decoding holds just the 30 x 20 frame, without the screen around it, so it is
  // looked up below with the offset (10, 5) taken off: screen pixel (12, 6) is frame pixel (2, 1).
  ASSERT_TRUE(magickRgba(file, frame));
  ASSERT_EQ(frame.width, 30);
  ASSERT_EQ(frame.height, 20);

  ScopedImage image(61, 47, 24);
  ASSERT_EQ(loadgif(file.c_str(), image.get()), QOV_IMG_OK);
  const Rgba screen = rgbaOf(*image, 61, 47);
  // The corner lies outside the crop. The test therefore asks for one uniform colour around the
  // frame, without fixing which colour that is.
  const uint8_t* background = screen.at(0, 0);
  for (int y = 0; y < 47; ++y) {
    for (int x = 0; x < 61; ++x) {
      const bool inside = x >= 10 && x < 40 && y >= 5 && y < 25;
      const uint8_t* expected = inside ? frame.at(x - 10, y - 5) : background;
      ASSERT_TRUE(std::equal(expected, expected + 3, screen.at(x, y))) << x << "," << y;
    }
  }
}

// Builds a GIF with giflib: a 20 x 12 screen whose background is index 2 of
// a 4-entry global table, then `images` images of 9 x 7 at (3, 2) whose
// pixel (x, y) is (x + 2y) % 4, each after a graphic control extension.
std::vector<uint8_t> craftedGif(bool interlaced, bool localTable, int images) {
  std::vector<uint8_t> out;
  // giflib hands its output to this callback in pieces. Returning n reports the whole piece as
  // written; a smaller count would make giflib fail.
  auto write = [](GifFileType* g, const GifByteType* data, int n) {
    auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
    o->insert(o->end(), data, data + n);
    return n;
  };
  int error = 0;
  GifFileType* gif = EGifOpen(&out, write, &error);
  const GifColorType global[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {255, 0, 0}};
  const GifColorType local[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
  ColorMapObject* globalMap = GifMakeMapObject(4, global);
  ColorMapObject* localMap = GifMakeMapObject(4, local);
  EGifPutScreenDesc(gif, 20, 12, 2, 2, globalMap);
  for (int n = 0; n < images; ++n) {
    // The first byte holds the flags; being 0, it declares no transparent colour, so index 0 stays
    // an ordinary pixel value.
    const GifByteType control[4] = {0, 10, 0, 0};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    // An image without a table of its own uses the global one.
    EGifPutImageDesc(gif, 3, 2, 9, 7, interlaced, localTable ? localMap : nullptr);
    std::vector<int> order;
    if (interlaced) {
      // GIF interlacing stores rows in four passes: from 0 by 8, from 4 by 8, from 2 by 4 and from
      // 1 by 2. For 7 rows the order is 0, 4, 2, 6, 1, 3, 5.
      for (int start : {0, 4, 2, 1})
        for (int y = start; y < 7; y += start == 0 ? 8 : start * 2)
          order.push_back(y);
    } else {
      for (int y = 0; y < 7; ++y)
        order.push_back(y);
    }
    // Pixel values follow the row's place in the picture, not its place in the file, so a reader
    // that skips the reordering gives wrong indexes.
    for (int y : order) {
      GifPixelType line[9];
      for (int x = 0; x < 9; ++x)
        line[x] = static_cast<GifPixelType>((x + 2 * y) % 4);
      EGifPutLine(gif, line, 9);
    }
  }
  // Closing writes the trailer byte into the vector, so it has to come before the return. giflib
  // keeps its own copies of the tables, and the two maps made here are freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(globalMap);
  GifFreeMapObject(localMap);
  return out;
}

TEST(GifRead, CraftedFilesGiveTheirIndexesAndColours) {
  for (const bool interlaced : {false, true}) {
    for (const bool localTable : {false, true}) {
      SCOPED_TRACE(std::string(interlaced ? "interlaced" : "sequential") +
                   (localTable ? ", local table" : ", global table"));
      const std::vector<uint8_t> bytes = craftedGif(interlaced, localTable, 2);
      GifInfo info{};
      ASSERT_EQ(qov::image::gifInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_OK);
      EXPECT_EQ(info.Width, 20);
      EXPECT_EQ(info.Height, 12);
      EXPECT_EQ(info.BitsPerPixel, 2);
      EXPECT_EQ(info.Frames, 2);

      // One column wider than the screen, which makes the pitch 24 instead of 20: a loader that
      // steps rows by the file's width would misplace them.
      ScopedImage image(21, 12, 8);
      ASSERT_EQ(qov::image::gifLoadMem(bytes.data(), bytes.size(), image.get()), QOV_IMG_OK);
      EXPECT_EQ(image->Colours, 4);
      EXPECT_EQ(image->Palette[3].Red, localTable ? 100 : 255);
      EXPECT_EQ(image->Palette[3].Blue, localTable ? 120 : 0);
      const std::vector<uint8_t> got = bytesOf(*image, 20, 12);
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
          const bool inside = x >= 3 && x < 12 && y >= 2 && y < 9;
          // Screen pixel (4, 3) is image pixel (1, 1), so index 3 is expected. Outside the image
          // the background index 2 holds, even when the colours come from the local table.
          const int expected = inside ? (x - 3 + 2 * (y - 2)) % 4 : 2;
          ASSERT_EQ(got[y * 20 + x], expected) << x << "," << y;
        }
      }
    }
  }
}

TEST(GifRead, FileWithoutTrailerStillReads) {
  std::vector<uint8_t> bytes = craftedGif(false, false, 3);
  // Makes sure that the byte removed next is the trailer and not picture data.
  ASSERT_EQ(bytes.back(), 0x3B);
  bytes.pop_back();
  GifInfo info{};
  ASSERT_EQ(qov::image::gifInfoMem(bytes.data(), bytes.size(), &info), QOV_IMG_OK);
  EXPECT_EQ(info.Frames, 3);
  ScopedImage image(20, 12, 8);
  EXPECT_EQ(qov::image::gifLoadMem(bytes.data(), bytes.size(), image.get()), QOV_IMG_OK);
}

TEST(GifRead, MissingFileAndBadArguments) {
  TempDir dir;
  GifInfo info{};
  ScopedImage image(4, 4, 8);
  EXPECT_EQ(gifinfo(dir.file("none.gif").c_str(), &info), QOV_IMG_NOFILE);
  EXPECT_EQ(loadgif(dir.file("none.gif").c_str(), image.get()), QOV_IMG_NOFILE);
  // The file is missing here too, so the null argument has to win over QOV_IMG_NOFILE.
  EXPECT_EQ(gifinfo(dir.file("none.gif").c_str(), nullptr), QOV_IMG_BADARG);
}

// An 8-bit image with `colours` distinct colours in use.
void fillPaletteImage(ImageDesc& image, int colours) {
  // The whole table is filled, whatever the count in use; the blue value equals the index, which
  // keeps the entries distinct.
  for (int i = 0; i < 256; ++i)
    image.Palette[i] = {static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 5),
                        static_cast<uint8_t>(i), 0};
  image.Colours = colours;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      image.Pixels[y * image.Pitch + x] = static_cast<uint8_t>((x * 7 + y * 3) % colours);
}

TEST(GifWrite, PaletteImagesReadBackExactly) {
  ASSERT_TRUE(haveImageMagick());
  TempDir dir;
  const std::string file = dir.file("out.gif");
  // The second number is the smallest table depth that holds the colours: 5 colours need 8
  // entries, so 3 bits.
  for (const auto& [colours, bits] : {std::pair{256, 8}, std::pair{5, 3}, std::pair{2, 1}}) {
    SCOPED_TRACE(colours);
    ScopedImage image(37, 23, 8);
    fillPaletteImage(*image, colours);
    ASSERT_EQ(savegif(file.c_str(), image.get()), QOV_IMG_OK);
    Rgba ref;
    ASSERT_TRUE(magickRgba(file, ref));
    EXPECT_EQ(diffRgba(ref, rgbaOf(*image, 37, 23), false), "");

    GifInfo info{};
    ASSERT_EQ(gifinfo(file.c_str(), &info), QOV_IMG_OK);
    EXPECT_EQ(info.BitsPerPixel, bits);
    EXPECT_EQ(info.Frames, 1);
    ScopedImage back(37, 23, 8);
    ASSERT_EQ(loadgif(file.c_str(), back.get()), QOV_IMG_OK);
    // Compares indexes, not colours, so a writer that reordered the table would fail here even
    // though the picture looked the same.
    EXPECT_EQ(bytesOf(*back, 37, 23), bytesOf(*image, 37, 23));
  }
}

TEST(GifWrite, RefusesWhatItCannotWrite) {
  TempDir dir;
  ScopedImage colour(8, 8, 24);
  ScopedImage fine(8, 8, 8);
  EXPECT_EQ(savegif(dir.file("a.gif").c_str(), nullptr), QOV_IMG_BADARG);
  EXPECT_EQ(savegif(dir.file("a.gif").c_str(), colour.get()), QOV_IMG_BADARG);
  EXPECT_EQ(savegif(dir.file("no/such/folder.gif").c_str(), fine.get()), QOV_IMG_WRITE);
}

TEST(GifRead, CorruptFilesFailCleanly) {
  // Our own writer's layout: 13-byte header, a 768-byte colour table, the
  // image descriptor at 781 and the LZW code size at 791.
  ScopedImage image(61, 47, 8);
  fillPaletteImage(*image, 256);
  std::vector<uint8_t> good;
  ASSERT_EQ(qov::image::gifEncode(image.get(), good), QOV_IMG_OK);
  // The patches below rely on fixed offsets: 13 + 256 * 3 = 781 is the image separator. If the
  // writer's layout changes, this stops the test before it damages the wrong bytes.
  ASSERT_EQ(good[781], 0x2C);

  // Within the image descriptor the separator and the two position fields take 5 bytes, so the
  // width starts at 786, and the code size follows the 10-byte descriptor at 791. A code size of
  // 12 is invalid because GIF codes may not exceed 12 bits and the first ones would already need
  // 13.
  expectDamagedRefused<GifInfo>(
      {
          {"empty", {}, true},
          {"signature only", truncated(good, 6), true},
          {"inside the screen descriptor", truncated(good, 10), true},
          {"bad signature", patched(good, 0, {'J'}), true},
          {"colour table cut off", truncated(good, 400), true},
          {"no image", truncated(good, 781), true},
          {"image descriptor cut off", truncated(good, 786), true},
          {"LZW code size 12", patched(good, 791, {12}), true},
          {"half the data", truncated(good, good.size() / 2), true},
          {"last data block cut short", truncated(good, good.size() - 4), true},
          {"zero image width", patched(good, 786, {0, 0}), false},
      },
      qov::image::gifInfoMem, qov::image::gifLoadMem, 8, false);
}

}  // namespace
