// Still-image output: every kind written from 32-bit and 8-bit frames and
// read back through our image layer and through the reference tools, frames
// laid out with padded and bottom-up pitches, sequences of numbered files
// with their description and byte counts, and writes that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ogfile_fixture.h"
#include "qovutil/qovfile.h"
#include "support/im_tools.h"

namespace {

using namespace qovtest;

constexpr uint32_t kW = 37, kH = 23;

int bmpBits(const std::string& f) {
  BmpInfo i{};
  return bmpinfo(f.c_str(), &i) == QOV_IMG_OK ? i.BitsPerPixel : -1;
}
int jpgBits(const std::string& f) {
  JpegInfo i{};
  return jpeginfo(f.c_str(), &i) == QOV_IMG_OK ? i.BitsPerPixel : -1;
}
int pngBits(const std::string& f) {
  PngInfo i{};
  return pnginfo(f.c_str(), &i) == QOV_IMG_OK ? i.BitsPerPixel : -1;
}
int tgaBits(const std::string& f) {
  TgaInfo i{};
  // Run-length coded true colour, whatever the frames were.
  return tgainfo(f.c_str(), &i) == QOV_IMG_OK && i.ImageType == 10 ? i.BitsPerPixel : -1;
}
int tifBits(const std::string& f) {
  TiffInfo i{};
  // LZW compression.
  return tiffinfo(f.c_str(), &i) == QOV_IMG_OK && i.Compression == 5 ? i.BitsPerPixel : -1;
}
int pcxBits(const std::string& f) {
  PcxInfo i{};
  return pcxinfo(f.c_str(), &i) == QOV_IMG_OK ? i.BitsPerPixel : -1;
}
int gifBits(const std::string& f) {
  GifInfo i{};
  return gifinfo(f.c_str(), &i) == QOV_IMG_OK ? i.BitsPerPixel : -1;
}

struct StillCase {
  const char* name;
  const char* extension;
  bool eightBit;
  uint32_t kind;
  ImageLoader load;
  int (*fileBits)(const std::string&);
  int bits;       // what the file holds per pixel
  int tolerance;  // per channel, for the lossy JPEG
  bool autoOrient = false;
};

const StillCase kStillCases[] = {
    {"Bmp32", ".bmp", false, OGFILE_KIND_BMP, loadbmp, bmpBits, 24, 0},
    {"Bmp8", ".bmp", true, OGFILE_KIND_BMP, loadbmp, bmpBits, 8, 0},
    {"Jpg32", ".jpg", false, OGFILE_KIND_JPEG, loadjpg, jpgBits, 24, 8},
    {"Jpg8", ".jpg", true, OGFILE_KIND_JPEG, loadjpg, jpgBits, 24, 8},
    {"Png32", ".png", false, OGFILE_KIND_PNG, loadpng, pngBits, 24, 0},
    {"Png8", ".png", true, OGFILE_KIND_PNG, loadpng, pngBits, 8, 0},
    {"Tga32", ".tga", false, OGFILE_KIND_TGA, loadtga, tgaBits, 24, 0, true},
    {"Tga8", ".tga", true, OGFILE_KIND_TGA, loadtga, tgaBits, 24, 0, true},
    {"Tif32", ".tif", false, OGFILE_KIND_TIF, loadtif, tifBits, 24, 0},
    {"Tif8", ".tif", true, OGFILE_KIND_TIF, loadtif, tifBits, 8, 0},
    {"Pcx8", ".pcx", true, OGFILE_KIND_PCX, loadpcx, pcxBits, 8, 0},
    {"Gif8", ".gif", true, OGFILE_KIND_GIF, loadgif, gifBits, 8, 0},
};

void PrintTo(const StillCase& c, std::ostream* os) {
  *os << c.name;
}

// Our own reading of a still file as RGBA.
std::string readBack(const std::string& file, ImageLoader load, Rgba& out) {
  ScopedImage image(kW, kH, 24);
  if (image.rc() != QOV_IMG_OK) return "allocimage failed";
  if (const int rc = load(file.c_str(), image.get()); rc != QOV_IMG_OK)
    return "load failed with " + std::to_string(rc);
  out = rgbaOf(*image, kW, kH);
  return "";
}

std::string withinTolerance(const Rgba& expected, const Rgba& actual, int tolerance) {
  const int diff = maxDifference(expected, actual, false);
  if (diff <= tolerance) return "";
  return "channels differ by up to " + std::to_string(diff) + "; " +
         diffRgba(expected, actual, false, tolerance);
}

class StillKinds : public OGFileTest, public ::testing::WithParamInterface<StillCase> {};

TEST_P(StillKinds, OneFrameReadsBackWithItsPixels) {
  const StillCase& c = GetParam();
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  const std::string shortName = std::string("still") + c.extension;
  const std::string file = dir.file(shortName);
  // Rows wider than the picture: the padding holds noise, so a pitch taken
  // wrongly shows in the pixels.
  const Frame frame = c.eightBit ? makeFrame8(kW, kH, kW + 5) : makeFrame32(kW, kH, kW + 4);

  OGFile* o = create(file, 1, kW, kH, frame.pitch, c.eightBit);
  ASSERT_NE(o, nullptr) << (recorded().empty() ? "" : recorded()[0].text);
  EXPECT_EQ(o->Kind, c.kind);
  EXPECT_EQ(o->Output24, c.eightBit ? 0u : 1u);
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before the first frame";

  OGFilePut(o, frame.pixels(), c.eightBit ? frame.palette.data() : nullptr);
  EXPECT_EQ(o->Error, 0u);
  EXPECT_EQ(o->NextFrame, 1u);
  const uint64_t size = qovfilesize(file.c_str());
  ASSERT_GT(size, 0u);
  EXPECT_EQ(o->BytesWritten, size);
  EXPECT_STREQ(o->FirstFile, shortName.c_str());
  EXPECT_STREQ(o->Description, shortName.c_str());
  EXPECT_EQ(OGFileClose(o), size);
  EXPECT_TRUE(recorded().empty());

  EXPECT_EQ(c.fileBits(file), c.bits);
  const Rgba expected = frame.picture();
  Rgba ours;
  ASSERT_EQ(readBack(file, c.load, ours), "");
  EXPECT_EQ(withinTolerance(expected, ours, c.tolerance), "") << "read by our image layer";
  Rgba reference;
  ASSERT_TRUE(magickRgba(file, reference, c.autoOrient));
  EXPECT_EQ(withinTolerance(expected, reference, c.tolerance), "") << "read by the reference tool";
}

INSTANTIATE_TEST_SUITE_P(OGFile, StillKinds, ::testing::ValuesIn(kStillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes one frame to `name` and closes; true when it went well.
bool writeOne(const std::string& name, const Frame& frame, const void* pixels) {
  OGFile* o = OGFileCreate(nullptr, name.c_str(), 1, 25, 1, frame.width, frame.height, frame.pitch,
                           recordMessage, OGFILE_REPLACE, frame.eightBit ? 3 : 0);
  if (!o) return false;
  OGFilePut(o, pixels, frame.eightBit ? frame.palette.data() : nullptr);
  const bool ok = o->Error == 0;
  OGFileClose(o);
  return ok;
}

using StillLayout = OGFileTest;

// The reference compare tool sees the same picture in files of different
// formats made from one frame, and in a frame handed over bottom-up. (It
// compares TGA rows as stored, without their orientation, so TGA pixels are
// checked by StillKinds only.)
TEST_F(StillLayout, BottomUpFramesAndFormatsAgreeByTheReferenceCompare) {
  ASSERT_TRUE(haveImageMagick()) << kConvertTool << " is required";
  for (bool eightBit : {false, true}) {
    SCOPED_TRACE(eightBit ? "8-bit" : "32-bit");
    const Frame frame = eightBit ? makeFrame8(kW, kH, kW + 3) : makeFrame32(kW, kH, kW + 2);
    const size_t rowBytes = static_cast<size_t>(frame.pitch) * (eightBit ? 1 : 4);

    // The same rows stored bottom row first; the caller points at the top
    // row (the last in memory) and gives a negative pitch.
    Frame flipped = frame;
    for (uint32_t y = 0; y < kH; ++y)
      std::memcpy(flipped.bytes.data() + (kH - 1 - y) * rowBytes, frame.bytes.data() + y * rowBytes,
                  rowBytes);
    flipped.pitch = -frame.pitch;
    const void* top = flipped.bytes.data() + (kH - 1) * rowBytes;

    const std::string bmp = dir.file(eightBit ? "a8.bmp" : "a32.bmp");
    const std::string png = dir.file(eightBit ? "b8.png" : "b32.png");
    const std::string tga = dir.file(eightBit ? "c8.tga" : "c32.tga");
    ASSERT_TRUE(writeOne(bmp, frame, frame.pixels()));
    ASSERT_TRUE(writeOne(png, flipped, top));
    ASSERT_TRUE(writeOne(tga, frame, frame.pixels()));

    EXPECT_EQ(magickDifferentPixels(bmp, png), 0);
    EXPECT_EQ(magickIdentify("%C", tga), "RLE");
    EXPECT_EQ(magickIdentify("%w %h", bmp), "37 23");
    Rgba ours;
    ASSERT_EQ(readBack(png, loadpng, ours), "");
    EXPECT_EQ(diffRgba(frame.picture(), ours, false), "");
  }
}

struct Sequence : OGFileTest {
  // Puts `count` frames made by `make` (seeds 0, 1, ...) to `name`.
  template <typename Make>
  std::vector<Frame> put(OGFile* o, int count, Make make) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
      frames.push_back(make(i));
      OGFilePut(o, frames.back().pixels(),
                frames.back().eightBit ? frames.back().palette.data() : nullptr);
    }
    return frames;
  }
};

TEST_F(Sequence, NumberedFilesEachHoldTheirFrame) {
  OGFile* o = create(dir.file("p.bmp"), 100, kW, kH, kW, false, 0);
  ASSERT_NE(o, nullptr);
  const auto frames = put(o, 3, [](int i) { return makeFrame32(kW, kH, kW, i); });
  EXPECT_EQ(o->NextFrame, 3u);
  EXPECT_EQ(o->Error, 0u);
  EXPECT_STREQ(o->FirstFile, "p000.bmp");
  EXPECT_STREQ(o->Description, "p000.bmp to p002.bmp");

  uint64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string file = dir.file("p00" + std::to_string(i) + ".bmp");
    SCOPED_TRACE(file);
    total += qovfilesize(file.c_str());
    Rgba got;
    ASSERT_EQ(readBack(file, loadbmp, got), "");
    EXPECT_EQ(diffRgba(frames[i].picture(), got, false), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.bmp")));
  EXPECT_EQ(o->BytesWritten, total);
  EXPECT_EQ(OGFileClose(o), total);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Sequence, PaletteChangesAndAMissingPaletteKeepsTheLastColours) {
  for (const char* ext : {".png", ".tga"}) {
    SCOPED_TRACE(ext);
    const std::string stem = std::string("q") + (ext + 1);
    OGFile* o = create(dir.file(stem + ext), 3, kW, kH, kW, true);
    ASSERT_NE(o, nullptr);
    const Frame first = makeFrame8(kW, kH, kW, 0);
    const Frame second = makeFrame8(kW, kH, kW, 1);
    OGFilePut(o, first.pixels(), first.palette.data());
    OGFilePut(o, second.pixels(), second.palette.data());
    OGFilePut(o, first.pixels(), nullptr);  // the pixels of the first, the colours of the second
    EXPECT_STREQ(o->Description, (stem + "0" + ext + " to " + stem + "2" + ext).c_str());
    OGFileClose(o);

    Frame mixed = first;
    mixed.palette = second.palette;
    const ImageLoader load = ext[1] == 'p' ? loadpng : loadtga;
    const Frame* want[] = {&first, &second, &mixed};
    for (int i = 0; i < 3; ++i) {
      Rgba got;
      ASSERT_EQ(readBack(dir.file(stem + std::to_string(i) + ext), load, got), "");
      EXPECT_EQ(diffRgba(want[i]->picture(), got, false), "") << "file " << i;
    }
  }
}

// Writes that fail set the error flag and the first failed file as they
// happen; the numbering goes on, nothing counts as written, and the close
// sends one message naming the first file.
TEST_F(Sequence, UnwritableFoldersAreReportedOnceAtTheClose) {
  writeFile(dir.file("plain"), std::string("a file, not a folder"));
  for (const std::string& name : {dir.file("missing/sub/p.png"), dir.file("plain/p.png")}) {
    SCOPED_TRACE(name);
    const std::string first = name.substr(0, name.size() - 4) + "0.png";
    for (uint32_t flags : {0u, uint32_t{OGFILE_REPLACE}}) {
      recorded().clear();
      OGFile* o = create(name, 5, kW, kH, kW, false, flags);
      ASSERT_NE(o, nullptr);
      put(o, 2, [](int i) { return makeFrame32(kW, kH, kW, i); });
      EXPECT_EQ(o->Error, 1u);
      EXPECT_EQ(o->NextFrame, 2u);
      EXPECT_EQ(o->BytesWritten, 0u);
      EXPECT_EQ(o->FailedFile, first);
      EXPECT_EQ(o->LatestFile, name.substr(0, name.size() - 4) + "1.png");
      EXPECT_TRUE(recorded().empty()) << "nothing is sent before the close";
      EXPECT_EQ(OGFileClose(o), 0u);
      EXPECT_EQ(recorded(),
                (std::vector<Message>{{"Error writing the output file " + first + ".", 2}}));
    }
  }
  EXPECT_TRUE(ui->boxes().empty());
}

}  // namespace
