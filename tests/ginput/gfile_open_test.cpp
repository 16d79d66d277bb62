// GFileOpen's detection chain and results on real files: still images made
// by ImageMagick at test time, RLA and raw frame files from our fixture
// writers, and files that no kind takes. Also GFileReset and GFileClose.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ginput/gfile_open.h"
#include "ginput/sources/gfile_raw.h"
#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/raw_writer.h"
#include "support/rla_writer.h"
#include "support/tempdir.h"

using namespace qov::ginput;

namespace {

using qovtest::GFilePtr;
using qovtest::Message;
using qovtest::messages;
using qovtest::recordMessage;

// Every option at its default.
GFile* openDefault(const std::string& name, MessageCallback callback = recordMessage) {
  // All sizes, rates and window arguments are zero, which takes the source's values; 256 is the
  // palette count. The caller owns the returned handle, so tests either wrap it in GFilePtr or
  // pass it to GFileClose themselves.
  return GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr,
                   nullptr, callback);
}

// Still images, made once for the whole suite.
class GFileOpenTest : public testing::Test {
 protected:
  // Makes every shared fixture in one shell run, because starting the tools anew for each test
  // would be slow. An assertion here could not stop the later tests, so the result is only stored
  // and SetUp judges it.
  static void SetUpTestSuite() {
    dir_ = new qovtest::TempDir;
    const std::string d = dir_->path().string();
    const std::string c = "convert-im6.q16 -size 40x30 gradient:red-blue ";
    // Each still is the same 40 x 30 gradient, so one set of size checks fits them all. The odd
    // ones out serve the refusal tests: a three-frame GIF, a 16-bit and a 1-bit TIFF, and random
    // noise at quality 100, which compresses so badly that the JPEG passes 1,500,000 bytes.
    const std::string script =
        "cd '" + d + "' && " + c + "BMP3:rgb.bmp && " + c + "-type Palette BMP3:pal.bmp && " + c +
        "rgb.pcx && " + c + "-type Palette pal.pcx && " + c +
        "-alpha off -type TrueColor rgb.tga && " + c +
        "-alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha rgba.tga && " + c +
        "one.gif && convert-im6.q16 -size 20x20 xc:red xc:green xc:blue three.gif && " + c +
        "-depth 8 rgb.tif && " + c +
        "-alpha set -channel A -evaluate set 50% +channel -type TrueColorAlpha -depth 8 "
        "rgba.tif && " +
        c + "-depth 16 deep.tif && " + c + "-monochrome -depth 1 mono.tif && " + c + "rgb.jpg && " +
        c + "PNG24:rgb.png && " + c + "PNG8:pal.png && " +
        "convert-im6.q16 -size 1400x1400 xc:gray +noise Random -quality 100 big.jpg && " +
        "sox -n -r 8000 -c 1 tone.wav synth 0.1 sine 440";
    // The commands are chained with &&, so zero means that each one succeeded and that no fixture
    // is absent.
    status_ = qovtest::runCommand(script + " >/dev/null 2>&1");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on fixtures
    // that were not made. The message list is shared by all tests and has to start empty, since
    // expectOpenError counts what is in it.
    ASSERT_EQ(status_, 0) << "ImageMagick or sox could not make the fixtures";
    messages.clear();
  }
  static std::string file(const std::string& name) { return dir_->file(name); }

  // googletest builds a new fixture object for each test, so what the whole suite shares has to be
  // static.
  static qovtest::TempDir* dir_;
  static int status_;
};

qovtest::TempDir* GFileOpenTest::dir_ = nullptr;
// Starts as a failure: only a completed run of the script can set it to zero.
int GFileOpenTest::status_ = -1;

// Expects exactly one message, so the caller must have cleared the list, or have had no message
// since SetUp cleared it. The name is compared as the caller passed it to the open, before any
// extension is added.
void expectOpenError(const std::string& name) {
  ASSERT_EQ(messages.size(), 1u) << name;
  EXPECT_EQ(messages[0].text, "Error opening: " + name);
  EXPECT_EQ(messages[0].code, 2);
}

// One still and what its open must report. The depth is expected in both SourceDepth and
// NativeDepth, and alpha is not counted in it: rgba.tga has depth 24 with the alpha flag set.
struct StillCase {
  const char* file;
  uint32_t kind;
  const char* typeName;
  uint32_t depth;
  bool alpha;
  StillLoaderFn loader;
};

const StillCase kStillCases[] = {
    {"rgb.bmp", GFILE_KIND_BMP, "BMP still image", 24, false, loadbmp},
    {"pal.bmp", GFILE_KIND_BMP, "BMP still image", 8, false, loadbmp},
    {"rgb.pcx", GFILE_KIND_PCX, "PCX still image", 24, false, loadpcx},
    {"pal.pcx", GFILE_KIND_PCX, "PCX still image", 8, false, loadpcx},
    {"rgb.tga", GFILE_KIND_TGA, "TGA still image", 24, false, loadtga},
    {"rgba.tga", GFILE_KIND_TGA, "TGA still image", 24, true, loadtga},
    {"one.gif", GFILE_KIND_GIF, "GIF still image", 8, false, loadgif},
    {"rgb.tif", GFILE_KIND_TIF, "TIF still image", 24, false, loadtif},
    {"rgba.tif", GFILE_KIND_TIF, "TIF still image", 24, true, loadtif},
    {"rgb.jpg", GFILE_KIND_JPEG, "JPEG still image", 24, false, loadjpg},
    {"rgb.png", GFILE_KIND_PNG, "PNG still image", 24, false, loadpng},
    {"pal.png", GFILE_KIND_PNG, "PNG still image", 8, false, loadpng},
};

TEST_F(GFileOpenTest, StillImagesOfEveryKind) {
  for (const StillCase& c : kStillCases) {
    SCOPED_TRACE(c.file);
    const std::string name = file(c.file);
    messages.clear();
    GFilePtr g(openDefault(name));
    ASSERT_TRUE(g);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(g->Kind, c.kind);
    EXPECT_STREQ(g->TypeName, c.typeName);
    EXPECT_STREQ(g->Name, name.c_str());
    EXPECT_EQ(g->SourceWidth, 40u);
    EXPECT_EQ(g->SourceHeight, 30u);
    EXPECT_EQ(g->SourceDepth, c.depth);
    EXPECT_EQ(g->NativeDepth, c.depth);
    EXPECT_EQ(g->HasAlpha, c.alpha ? 1u : 0u);
    EXPECT_EQ(g->StillLoader, c.loader);
    EXPECT_EQ(g->AlphaLoader != nullptr, c.alpha);
    EXPECT_EQ(g->Frames, 1u);
    EXPECT_EQ(g->AllFrames, 1u);
    EXPECT_EQ(g->OutFrames, 1u);
    // A still has no rate of its own and gets 15 frames a second, for the source as well as for
    // the output.
    EXPECT_EQ(g->SourceRateNum, 15u);
    EXPECT_EQ(g->SourceRateDen, 1u);
    EXPECT_EQ(g->OutRateNum, 15u);
    EXPECT_EQ(g->OutRateDen, 1u);
    // The period is the negated length of a frame in 1/100000 s, cut to a whole number: 100000 /
    // 15 = 6666.67 gives -6666.
    EXPECT_EQ(g->FramePeriod, -6666);
    EXPECT_EQ(g->FileSize, std::filesystem::file_size(name));
    EXPECT_EQ(g->WindowWidth, 40u);
    EXPECT_EQ(g->VisibleHeight, 30u);
    // True colour holds for the palette images too, since it follows from the flags of the open
    // and not from the file's depth.
    EXPECT_EQ(g->TrueColour, 1u);
    EXPECT_STREQ(g->Activity, "Processing");
    // The handle's image pointers lead to its own descriptors, which the
    // first read fills with the picture.
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    ASSERT_NE(g->Image, nullptr);
    EXPECT_EQ(g->Image->Pixels, g->ImageDesc.Pixels);
    EXPECT_NE(g->ImageDesc.Pixels, nullptr);
  }
}

TEST_F(GFileOpenTest, NameWithoutExtensionFindsTheBmp) {
  qovtest::TempDir own;
  // A directory of its own leaves just one file that the bare name can lead to; the shared one
  // holds rgb with several extensions.
  std::filesystem::copy_file(file("rgb.bmp"), own.file("picture.bmp"));
  GFilePtr g(openDefault(own.file("picture")));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, GFILE_KIND_BMP);
  // The record keeps the name that was found, extension included, and not the one that was asked
  // for.
  EXPECT_STREQ(g->Name, own.file("picture.bmp").c_str());
  EXPECT_EQ(g->FileSize, std::filesystem::file_size(own.file("picture.bmp")));
}

// Files the still-image rules refuse. No later kind takes them either, so the
// open ends at the raw frame test with "Error opening".
TEST_F(GFileOpenTest, RefusedStillImagesFailTheOpen) {
  // The info readers first confirm that each fixture is well formed and has the property it is
  // refused for. Otherwise a broken file would fail the open as well and the test would prove
  // nothing.
  GifInfo gif{};
  ASSERT_EQ(gifinfo(file("three.gif").c_str(), &gif), QOV_IMG_OK);
  EXPECT_EQ(gif.Frames, 3);
  TiffInfo deep{}, mono{};
  ASSERT_EQ(tiffinfo(file("deep.tif").c_str(), &deep), QOV_IMG_OK);
  EXPECT_EQ(deep.BitsPerSample, 16);
  ASSERT_EQ(tiffinfo(file("mono.tif").c_str(), &mono), QOV_IMG_OK);
  EXPECT_EQ(mono.BitsPerSample, 1);
  JpegInfo big{};
  ASSERT_EQ(jpeginfo(file("big.jpg").c_str(), &big), QOV_IMG_OK);
  // JPEG files of 1,500,000 bytes or more are left to the movie readers.
  ASSERT_GE(std::filesystem::file_size(file("big.jpg")), 1500000u);
  // One byte under that a JPEG is a still image (a comment pads a small one).
  {
    // The padding goes between the two-byte start marker and the rest of the JPEG, as comment
    // segments that a decoder skips. The picture stays the same while the file grows to 1,499,999
    // bytes.
    std::vector<uint8_t> jpeg = qovtest::readFile(file("rgb.jpg"));
    ASSERT_GT(jpeg.size(), 4u);
    const size_t pad = 1499999 - jpeg.size();
    std::vector<uint8_t> padded(jpeg.begin(), jpeg.begin() + 2);
    size_t left = pad;
    while (left > 0) {
      // Comment segments of at most 65535 bytes each, marker included.
      const size_t seg = std::min<size_t>(left, 65535 + 2);
      // A segment is a two-byte marker, a two-byte length and the body. The length counts itself
      // but not the marker, so the largest segment of 65537 bytes has a body of 65533 and the
      // length 65535.
      const size_t body = seg - 4;
      // A remainder of one to three bytes could not hold marker and length, and the subtraction
      // above would have wrapped round.
      ASSERT_GE(seg, 4u);
      padded.insert(padded.end(), {0xFF, 0xFE, static_cast<uint8_t>((body + 2) >> 8),
                                   static_cast<uint8_t>(body + 2)});
      padded.insert(padded.end(), body, 'x');
      left -= seg;
    }
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    ASSERT_EQ(padded.size(), 1499999u);
    qovtest::writeFile(file("under.jpg"), padded);
    GFilePtr under(openDefault(file("under.jpg")));
    ASSERT_TRUE(under);
    EXPECT_EQ(under->Kind, static_cast<uint32_t>(GFILE_KIND_JPEG));
  }

  for (const char* refused : {"three.gif", "deep.tif", "mono.tif"}) {
    SCOPED_TRACE(refused);
    messages.clear();
    EXPECT_EQ(openDefault(file(refused)), nullptr);
    expectOpenError(file(refused));
  }
  // A JPEG the still-image step refuses for its size is a one-frame movie.
  GFilePtr movie(openDefault(file("big.jpg")));
  // The same kind of file that opens as a JPEG still below the limit is taken by a later step
  // above it, so the size alone moves it to another kind.
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->Kind, static_cast<uint32_t>(GFILE_KIND_QUICKTIME));
  EXPECT_EQ(movie->Frames, 1u);
}

TEST_F(GFileOpenTest, JpegUnderAMovieNameIsNotAStillImage) {
  qovtest::TempDir own;
  // The same bytes get two names, so only the extension can make the difference. The second name
  // also covers the four-letter form and upper case.
  std::filesystem::copy_file(file("rgb.jpg"), own.file("clip.mov"));
  std::filesystem::copy_file(file("rgb.jpg"), own.file("clip.JPEG"));
  EXPECT_EQ(openDefault(own.file("clip.mov")), nullptr);
  expectOpenError(own.file("clip.mov"));
  GFilePtr g(openDefault(own.file("clip.JPEG")));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, GFILE_KIND_JPEG);
}

TEST_F(GFileOpenTest, MissingFilesReportErrorOpening) {
  for (const std::string& name : {file("missing.png"), file("missing")}) {
    messages.clear();
    EXPECT_EQ(openDefault(name), nullptr);
    expectOpenError(name);
  }
  // Without a callback the open fails silently.
  EXPECT_EQ(openDefault(file("missing.png"), nullptr), nullptr);
  // An empty name must give no handle; whether a message is sent for it is not checked here.
  EXPECT_EQ(openDefault("", recordMessage), nullptr);
}

// A wave file goes straight to the sound-only step; this one holds 32-bit
// samples, which the WAV reader declines and the media framework reads.
// Named without its extension, the framework's step looks for "tone.avi".
TEST_F(GFileOpenTest, WaveFileOpensAsSoundOnly) {
  GFile* g = openDefault(file("tone.wav"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Kind, uint32_t(GFILE_KIND_SOUND));
  EXPECT_EQ(g->Frames, 2u);  // 0.1 s at 15 frames a second, and one more
  GFileClose(g);
  EXPECT_EQ(openDefault(file("tone")), nullptr);
  // The list was not cleared after the first open, so finding a single message also shows that the
  // successful open of tone.wav sent none.
  expectOpenError(file("tone"));
}

TEST_F(GFileOpenTest, NamesTheRecordCannotHoldAreRefused) {
  // The name has 1 + 130 + 4 = 135 characters. The message must still give it in full, although
  // the record has no room for it.
  const std::string name = "/" + std::string(130, 'a') + ".png";
  EXPECT_EQ(openDefault(name), nullptr);
  expectOpenError(name);
}

TEST_F(GFileOpenTest, ScaledSizeWindowAndDepth) {
  // width -1, height 15 on 40 x 30 keeps the aspect: 20 x 15. A 30 x 10
  // window at (-5, 10) covers columns 0-24 and rows 10-14 of it.
  GFilePtr g(GFileOpen(file("rgb.png").c_str(), 0, 0, 0, 0, 0, -1, 15, -5, 10, 30, 10, 0, 0, 0, 0,
                       256, 0, 0, 0, nullptr, "Scaling", recordMessage));
  ASSERT_TRUE(g);
  // The width of -1 is worked out from the height: 40 * 15 / 30 = 20.
  EXPECT_EQ(g->ScaledWidth, 20u);
  EXPECT_EQ(g->ScaledHeight, 15u);
  EXPECT_EQ(g->WindowWidth, 30u);
  EXPECT_EQ(g->WindowHeight, 10u);
  EXPECT_EQ(g->XArg, -5);
  EXPECT_EQ(g->YArg, 10);
  EXPECT_EQ(g->VisibleWidth, 20u);
  // The left padding keeps the sign of the window's offset, while the right one is a plain count.
  // Across, 5 empty columns, 20 of picture and 5 empty ones fill the 30 of the window.
  EXPECT_EQ(g->PadLeft, -5);
  EXPECT_EQ(g->PadRight, 5u);
  EXPECT_EQ(g->CropX, 0u);
  EXPECT_EQ(g->VisibleHeight, 5u);
  EXPECT_EQ(g->PadTop, 0);
  EXPECT_EQ(g->PadBottom, 5u);
  // The window starts at row 10 of a picture of 15 rows, so 10 rows are cropped and 5 are visible;
  // the other 5 of its 10 rows are padding at the bottom.
  EXPECT_EQ(g->CropY, 10u);
  // The arguments are kept as they were passed, so the -1 stays beside the computed width of 20.
  EXPECT_EQ(g->WidthArg, -1);
  EXPECT_EQ(g->HeightArg, 15);
  // With scaling the source depth becomes 32, while NativeDepth keeps the 24 of the file. Without
  // scaling the two agree, as in the still image test.
  EXPECT_EQ(g->SourceDepth, 32u);
  EXPECT_EQ(g->NativeDepth, 24u);
  EXPECT_STREQ(g->Activity, "Scaling");

  // Halving both axes of the source size.
  GFilePtr h(GFileOpen(file("pal.png").c_str(), GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, "", recordMessage));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ScaledWidth, 20u);
  EXPECT_EQ(h->ScaledHeight, 15u);
  EXPECT_EQ(h->SourceDepth, 32u);
  EXPECT_EQ(h->NativeDepth, 8u);
  // An empty activity text is kept as it is, whereas the null pointer passed by openDefault gives
  // "Processing".
  EXPECT_STREQ(h->Activity, "");
}

TEST_F(GFileOpenTest, RlaImages) {
  qovtest::TempDir own;
  qovtest::writeFile(own.file("plain.rla"), qovtest::rlaBuild(qovtest::rlaSample(16, 8, "", true)));
  // This text makes the opened picture four times as wide as the sample, 64 instead of 16 columns,
  // with the height unchanged.
  qovtest::writeFile(own.file("panels.rla"),
                     qovtest::rlaBuild(qovtest::rlaSample(16, 8, "render (ZU)", false)));
  // Apart from its revision this image is built like plain.rla, so the revision alone causes the
  // refusal.
  qovtest::RlaImage bad = qovtest::rlaSample(16, 8, "", true);
  bad.revision = 0xFFFC;
  qovtest::writeFile(own.file("bad.rla"), qovtest::rlaBuild(bad));

  struct Case {
    std::string open, opened;
    uint32_t width;
  };
  const Case cases[] = {
      {own.file("plain.rla"), own.file("plain.rla"), 16},
      {own.file("plain"), own.file("plain.rla"), 16},
      {own.file("panels.rla"), own.file("panels.rla"), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    GFilePtr g(openDefault(c.open));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, GFILE_KIND_RLA);
    EXPECT_STREQ(g->TypeName, "RLA still image");
    EXPECT_STREQ(g->Name, c.opened.c_str());
    EXPECT_EQ(g->SourceWidth, c.width);
    EXPECT_EQ(g->SourceHeight, 8u);
    EXPECT_EQ(g->SourceDepth, 32u);
    EXPECT_EQ(g->HasAlpha, 1u);
    EXPECT_EQ(g->Frames, 1u);
    EXPECT_EQ(g->SourceRateNum, 15u);
    EXPECT_EQ(g->SourceRateDen, 1u);
    EXPECT_NE(g->Rla, nullptr);
    // Resets a handle from which no frame has been read yet; this has to work as well.
    GFileReset(g.get());
  }
  EXPECT_EQ(openDefault(own.file("bad.rla")), nullptr);
  // No open in the loop above may have sent a message, or this count of one would fail.
  expectOpenError(own.file("bad.rla"));
}

TEST_F(GFileOpenTest, RawFramesAndTheirRates) {
  // A positive period is in 1/100000 s and a negative one in milliseconds: 4000 gives 100000 /
  // 4000 = 25 and -40 gives 1000 / 40 = 25. Zero falls back to 15. Rates that are not whole stay
  // fractions, such as 100000/3 for 3 and 1000/1001 for -1001.
  struct Case {
    int32_t period;
    uint32_t num, den;
  };
  const Case cases[] = {
      {4000, 25, 1}, {-40, 25, 1}, {3, 100000, 3}, {-1, 1000, 1}, {0, 15, 1}, {-1001, 1000, 1001},
  };
  qovtest::TempDir own;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    const std::string name =
        qovtest::rawWrite(own.file("clip.raw"), qovtest::rawSample(6, 4, 3, c.period));
    GFilePtr g(openDefault(name));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, GFILE_KIND_RAW);
    EXPECT_STREQ(g->TypeName, "");
    EXPECT_EQ(g->Frames, 3u);
    EXPECT_EQ(g->SourceWidth, 6u);
    EXPECT_EQ(g->SourceHeight, 4u);
    EXPECT_EQ(g->SourceDepth, 8u);
    // Rows of a raw file follow each other without padding, so the pitch is the width of 6 even
    // though that is no multiple of four.
    EXPECT_EQ(g->FramePitch, 6);
    EXPECT_EQ(g->SourceRateNum, c.num);
    EXPECT_EQ(g->SourceRateDen, c.den);
    EXPECT_EQ(g->OutRateNum, c.num);
    EXPECT_EQ(g->OutRateDen, c.den);
    ASSERT_NE(g->RawFile, nullptr);
    // At the first frame, behind the 20-byte header: a palette record (tag 0).
    EXPECT_EQ(QOVFileGetPos(g->RawFile), 20u);
    EXPECT_EQ(QOVFileGet32(g->RawFile), 0u);
  }

  // The default extension, a frame range and the rate arguments.
  qovtest::rawWrite(own.file("long.raw"), qovtest::rawSample(2, 2, 100, 4000));
  // The first frame counts from 1, so 3 skips two frames and leaves 98 of the 100. The play rate
  // of 30/1 replaces the 25 that the file's period would give, and output at 15/1 then takes every
  // second frame: 98 * 15 / 30 = 49.
  GFilePtr g(GFileOpen(own.file("long").c_str(), 0, 30, 1, 15, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 256,
                       0, 0, 0, nullptr, nullptr, recordMessage));
  ASSERT_TRUE(g);
  EXPECT_STREQ(g->Name, own.file("long.raw").c_str());
  EXPECT_EQ(g->AllFrames, 100u);
  EXPECT_EQ(g->Skip, 2u);
  EXPECT_EQ(g->Frames, 98u);
  EXPECT_EQ(g->PlayRateNum, 30u);
  EXPECT_EQ(g->PlayRateDen, 1u);
  EXPECT_EQ(g->OutFrames, 49u);
  // The period follows the output rate of 15, not the play rate of 30.
  EXPECT_EQ(g->FramePeriod, -6666);
  EXPECT_EQ(g->PlayRateArgNum, 30u);
  EXPECT_EQ(g->OutRateArgNum, 15u);
}

TEST_F(GFileOpenTest, BrokenRawFilesFail) {
  qovtest::TempDir own;
  const std::vector<uint8_t> good = qovtest::rawBuild(qovtest::rawSample(4, 4, 2, 4000));
  // Each length from 0 to 19 cuts inside the 20-byte header, so the open can never read it whole.
  for (size_t n = 0; n < 20; ++n) {
    messages.clear();
    qovtest::writeFile(own.file("cut.raw"), std::vector<uint8_t>(good.begin(), good.begin() + n));
    EXPECT_EQ(openDefault(own.file("cut.raw")), nullptr) << n;
    expectOpenError(own.file("cut.raw"));
  }
  // A header without frames data opens: the frames are read later.
  qovtest::writeFile(own.file("head.raw"), std::vector<uint8_t>(good.begin(), good.begin() + 20));
  GFilePtr g(openDefault(own.file("head.raw")));
  EXPECT_TRUE(g);
}

TEST_F(GFileOpenTest, ResetRewindsAndKeepsTheRecord) {
  qovtest::TempDir own;
  const std::string name =
      qovtest::rawWrite(own.file("clip.raw"), qovtest::rawSample(8, 8, 4, -40));
  GFilePtr g(GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 200, 0, 0, 0,
                       nullptr, nullptr, recordMessage));
  ASSERT_TRUE(g);
  // The state of a half-finished run is set by hand, each field to a value that differs from what
  // the reset must leave. A field the reset forgot would then show up below.
  QOVFileSetPos(g->RawFile, 300);
  g->FramesRead = 3;
  g->OutFramesRead = 3;
  g->AtEnd = 1;
  g->Started = 1;
  g->AnalysisPending = 1;
  g->PaletteCountdown = 7;
  g->PaletteHalf = 1;
  g->PaletteFirst = 99;
  std::memset(g->Palette, 0x55, sizeof g->Palette);
  std::memset(g->SourcePalette, 0x66, sizeof g->SourcePalette);
  g->OutPitch = g->WindowWidth;
  // The handle takes this buffer over and releases it on close, hence utilmalloc. One byte a pixel
  // is enough, because the flag 1 in the open asks for palette output.
  g->OutBuffer = static_cast<uint8_t*>(utilmalloc(g->OutPitch * g->WindowHeight));
  std::memset(g->OutBuffer, 0x77, g->OutPitch * g->WindowHeight);
  // The handle owns this second one, and the reset must give it up: the pointer is expected to be
  // null afterwards.
  g->PaletteSource = openDefault(name);

  GFileReset(g.get());
  EXPECT_EQ(QOVFileGetPos(g->RawFile), 20u);
  EXPECT_EQ(g->FramesRead, 0u);
  EXPECT_EQ(g->OutFramesRead, 0u);
  EXPECT_EQ(g->AtEnd, 0u);
  EXPECT_EQ(g->Started, 0u);
  EXPECT_EQ(g->AnalysisPending, 0u);
  EXPECT_EQ(g->PaletteCountdown, 0);
  EXPECT_EQ(g->PaletteHalf, 0u);
  // Returns to the 10 passed to the open, not to zero.
  EXPECT_EQ(g->PaletteFirst, 10u);
  EXPECT_EQ(g->PaletteSource, nullptr);
  for (uint8_t b : g->Palette)
    ASSERT_EQ(b, 0);
  for (uint8_t b : g->SourcePalette)
    ASSERT_EQ(b, 0);
  // The buffer and its pitch survive the reset; only the picture in it is blanked.
  for (uint32_t i = 0; i < g->OutPitch * g->WindowHeight; ++i)
    ASSERT_EQ(g->OutBuffer[i], 0);
  // Nothing else of the open changes.
  EXPECT_EQ(g->Frames, 4u);
  EXPECT_EQ(g->Kind, GFILE_KIND_RAW);
}

// Every buffer a handle may own is released by GFileClose; the sanitizer
// build reports anything left behind.
TEST_F(GFileOpenTest, CloseReleasesEverythingTheHandleOwns) {
  GFile* g = openDefault(file("rgba.tga"));
  ASSERT_TRUE(g);
  ASSERT_EQ(allocimage(&g->ImageDesc, 41, 30, 24), QOV_IMG_OK);
  ASSERT_EQ(allocimage(&g->AlphaImageDesc, 40, 30, 8), QOV_IMG_OK);
  // Fills both descriptors through the handle's own loader, so that the close has real picture and
  // alpha data to release.
  ASSERT_EQ(g->AlphaLoader(g->Name, &g->ImageDesc, &g->AlphaImageDesc), QOV_IMG_OK);
  // The test plays the part of the frame reader and hands the handle one buffer after another.
  // They are never freed here, because GFileClose is what must do it.
  g->RgbaFrame = static_cast<uint8_t*>(utilmalloc(40 * 30 * 4));
  g->OutBuffer = static_cast<uint8_t*>(utilmalloc(40 * 30 * 4));
  g->OutPitch = 160;
  g->RemapTable = static_cast<uint8_t*>(utilmalloc(256));
  g->ColourCache = static_cast<uint8_t*>(utilmalloc(512 * 1024));
  g->WorkBuffer[0] = static_cast<uint8_t*>(utilmalloc(40 * 30 * 4 + 4));
  g->WorkBuffer[1] = static_cast<uint8_t*>(utilmalloc(40 * 30 * 4 + 4));
  g->PaletteSource = openDefault(file("rgb.png"));
  g->ListItem = openDefault(file("rgb.png"));
  qovtest::TempDir own;
  qovtest::writeFile(own.file("list.lst"), std::string("x\n"));
  g->ListFile = QOVFileOpen(4096, own.file("list.lst").c_str(), QOVFILE_READ);
  ASSERT_TRUE(g->ListFile);
  GFileReset(g);
  EXPECT_EQ(QOVFileGetPos(g->ListFile), 0u);
  // The reset above has given up the first palette source, so a new one is attached for the close
  // to release.
  g->PaletteSource = openDefault(file("rgb.png"));
  GFileClose(g);

  // Raw and RLA handles own a file and a frame buffer each.
  const std::string raw = qovtest::rawWrite(own.file("c.raw"), qovtest::rawSample(4, 4, 1, 0));
  GFile* r = openDefault(raw);
  ASSERT_TRUE(r);
  // One frame of 4 x 4 pixels at one byte each; the RLA buffer below has four bytes a pixel, 64 in
  // all.
  r->FrameBuffer = static_cast<uint8_t*>(utilmalloc(16));
  GFileClose(r);
  qovtest::writeFile(own.file("c.rla"), qovtest::rlaBuild(qovtest::rlaSample(4, 4, "", true)));
  GFile* l = openDefault(own.file("c.rla"));
  ASSERT_TRUE(l);
  l->RlaBuffer = static_cast<uint8_t*>(utilmalloc(64));
  GFileClose(l);
}

// Damaged files of every kind: junk under each extension, and every cut of
// real files. An open either fails with "Error opening" or gives a sane
// record; it never crashes (the sanitizer build checks every read).
TEST_F(GFileOpenTest, MalformedFilesFailCleanly) {
  qovtest::TempDir own;
  // Fixed arithmetic instead of random numbers gives the same junk on each run, so a failure can
  // be repeated.
  std::vector<uint8_t> junk(600);
  for (size_t i = 0; i < junk.size(); ++i)
    junk[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  const std::vector<std::string> extensions = {".bmp", ".pcx", ".tga", ".gif", ".tif",
                                               ".jpg", ".png", ".rla", ".raw", ".mov"};
  for (const std::string& ext : extensions) {
    messages.clear();
    const std::string name = own.file("junk" + ext);
    qovtest::writeFile(name, junk);
    EXPECT_EQ(openDefault(name), nullptr) << ext;
    expectOpenError(name);
  }

  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources;
  for (const char* f :
       {"rgb.bmp", "pal.pcx", "rgba.tga", "one.gif", "rgba.tif", "rgb.jpg", "pal.png"})
    sources.emplace_back(std::filesystem::path(f).extension().string(), qovtest::readFile(file(f)));
  sources.emplace_back(".rla", qovtest::rlaBuild(qovtest::rlaSample(8, 6, "(ZUN)", true)));
  sources.emplace_back(".raw", qovtest::rawBuild(qovtest::rawSample(4, 4, 2, 4000)));
  for (const auto& [ext, bytes] : sources) {
    const std::string name = own.file("cut" + ext);
    // Limits the work to at most 150 cuts a file: 3000 bytes give a step of 21 and 143 cuts. Files
    // under 150 bytes are cut at each length. The first cut is the empty file.
    const size_t step = bytes.size() / 150 + 1;
    for (size_t n = 0; n < bytes.size(); n += step) {
      messages.clear();
      qovtest::writeFile(name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
      GFile* g = openDefault(name);
      // A cut behind the headers may still open, as the pixels are read later. Both outcomes are
      // therefore accepted, but a failure must send its one message.
      if (!g) {
        ASSERT_EQ(messages.size(), 1u) << ext << " cut at " << n;
        EXPECT_EQ(messages[0].code, 2);
        continue;
      }
      // These checks are not fatal, so the handle is still closed after one of them fails.
      EXPECT_GE(g->SourceWidth, 1u);
      EXPECT_GE(g->SourceHeight, 1u);
      EXPECT_GE(g->Frames, 1u);
      GFileClose(g);
    }
  }
}

TEST(GFileSettings, FlagsAndPaletteOptions) {
  struct Case {
    uint32_t flags;
    uint32_t trueColour, paletteMode, filter, deinterlace, keepAlpha, itemFlags;
  };
  // The low three bits choose the colours: 0 is true colour, any other value n here gives palette
  // mode n - 1, so 3 gives 2 and 7 gives 6. If both filter flags are set the first wins and the
  // second is dropped for list items. The halving flags are not passed on to items either. For the
  // fields, the second outranks the first, and blending adds 8: second with blend is 2 + 8 = 10.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0, 0},
      {3, 0, 2, 0, 0, 0, 3},
      {GFILE_KEEP_ALPHA | GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, 1, 0, 0, 0, 1, GFILE_KEEP_ALPHA},
      {GFILE_FILTER1 | GFILE_FILTER2, 1, 0, 1, 0, 0, GFILE_FILTER1},
      {GFILE_FILTER2 | 1, 0, 0, 2, 0, 0, GFILE_FILTER2 | 1},
      {GFILE_FIELD_FIRST, 1, 0, 0, 1, 0, GFILE_FIELD_FIRST},
      {GFILE_FIELD_FIRST | GFILE_FIELD_SECOND, 1, 0, 0, 2, 0,
       GFILE_FIELD_FIRST | GFILE_FIELD_SECOND},
      {GFILE_FIELD_SECOND | GFILE_FIELD_BLEND, 1, 0, 0, 10, 0,
       GFILE_FIELD_SECOND | GFILE_FIELD_BLEND},
      {GFILE_FIELD_BLEND | 7, 0, 6, 0, 8, 0, GFILE_FIELD_BLEND | 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    // The record is filled by storeSettings alone; no file is opened and there is nothing to
    // close.
    GFile g{};
    OpenArgs a;
    a.flags = c.flags;
    storeSettings(g, a);
    EXPECT_EQ(g.TrueColour, c.trueColour);
    EXPECT_EQ(g.PaletteMode, c.paletteMode);
    EXPECT_EQ(g.FilterKind, c.filter);
    EXPECT_EQ(g.Deinterlace, c.deinterlace);
    EXPECT_EQ(g.KeepAlpha, c.keepAlpha);
    EXPECT_EQ(g.ItemFlags, c.itemFlags);
  }

  GFile g{};
  OpenArgs a;
  a.name = "x.png";
  a.paletteCount = 11;
  a.paletteReserve = 10;
  a.paletteFirst = 5;
  a.paletteFile = "palette.bmp";
  storeSettings(g, a);
  EXPECT_EQ(g.PaletteReserve, 6u);  // at most (11 + 1) / 2
  // What the reserve takes comes off the count: 11 - 6 = 5. PaletteCountArg keeps the 11 that was
  // asked for.
  EXPECT_EQ(g.PaletteCount, 5u);
  EXPECT_EQ(g.PaletteCountArg, 11u);
  EXPECT_EQ(g.PaletteFirst, 5u);
  EXPECT_EQ(g.PaletteFirstArg, 5u);
  EXPECT_EQ(g.PaletteInterval, 65536u);
  EXPECT_STREQ(g.PaletteFile, "palette.bmp");
  EXPECT_STREQ(g.Name, "x.png");

  GFile h{};
  // The largest count checks that half of it, rounded up, is found without overflow: adding 1 in
  // 32 bits would wrap to 0 and leave no reserve. Expected are 0x80000000 reserved and 0x7FFFFFFF
  // left, which add up to the count again.
  a.paletteCount = 0xFFFFFFFF;
  a.paletteReserve = 0xFFFFFFFF;
  a.paletteInterval = 30;
  storeSettings(h, a);
  EXPECT_EQ(h.PaletteReserve, 0x80000000u);
  EXPECT_EQ(h.PaletteCount, 0x7FFFFFFFu);
  EXPECT_EQ(h.PaletteInterval, 30u);
}

TEST(GFileLargeAvi, WarningGoesToTheCallbackOnlyForLargeAviFiles) {
  // This test does not use the fixture whose SetUp clears the list, so it has to do it itself.
  messages.clear();
  const uint64_t threeGb = uint64_t{3} << 30;
  EXPECT_TRUE(warnIfLargeAvi(GFILE_KIND_AVI, threeGb, recordMessage));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, 4);
  EXPECT_EQ(messages[0].text,
            "This AVI file is larger than 2 GB.\n\nYou need to install DirectShow to read these "
            "files.\nOtherwise, Windows will crash when the\nQOV Video Tools asks it to "
            "decompress the first frame past the 2 GB limit.\n\nYou should re-create this file "
            "in a format that supports greater than 2 GB files\n(like QuickTime) or use a series "
            "of still images.\n\nThe QOV Video Tools will try to use the file anyway unless you "
            "cancel the operation...");
  // The limit itself already counts as large; one byte less does not.
  const uint64_t twoGb = uint64_t{1} << 31;
  EXPECT_TRUE(warnIfLargeAvi(GFILE_KIND_AVI, twoGb, recordMessage));
  EXPECT_FALSE(warnIfLargeAvi(GFILE_KIND_AVI, twoGb - 1, recordMessage));
  EXPECT_FALSE(warnIfLargeAvi(GFILE_KIND_DIRECTSHOW, threeGb, recordMessage));
  EXPECT_FALSE(warnIfLargeAvi(GFILE_KIND_AVI, threeGb, nullptr));
  // One message each for the 3 GB and the 2 GB call; the three calls that returned false sent
  // none.
  EXPECT_EQ(messages.size(), 2u);
}

// The initialisers run once per process whoever calls first; opens on other
// threads call them too.
TEST(GFileInit, InitialisersRaceWithOpens) {
  qovtest::TempDir own;
  ImageDesc image{};
  ASSERT_EQ(allocimage(&image, 3, 2, 24), QOV_IMG_OK);
  ASSERT_EQ(savebmp(own.file("a.bmp").c_str(), &image, 0), QOV_IMG_OK);
  freeimage(&image);
  std::vector<std::thread> threads;
  std::atomic<int> opened{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Called in each round and by each thread, so first calls can collide with each other and
        // with opens that are under way.
        EXPECT_EQ(QOVVICInit(), 1);
        QOVAVIInit();
        // The callback is null because the threads would otherwise all write to the one message
        // list.
        GFile* g = GFileOpen(own.file("a.bmp").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             256, 0, 0, 2, nullptr, nullptr, nullptr);
        opened += g != nullptr;
        GFileClose(g);
      }
    });
  // All threads must have ended before the total is read, and a std::thread destroyed while still
  // joinable ends the program. Four threads with 20 opens each make 80.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(opened.load(), 80);
}

}  // namespace
