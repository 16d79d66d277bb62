// How frames pass from a source's read through the processing stages, and
// from a list's items up to the list: each frame of a run (and the first one
// again after a reset) comes out as it does from a handle opened at that
// frame, whatever the stages left in the record of the frame before; a list
// inside a list shows its items as the inner list does; a list counts the
// frames its items could not read and shows its previous picture for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/flic_fixtures.h"
#include "support/gfile_test_helpers.h"
#include "support/im_tools.h"
#include "support/pe_writer.h"
#include "support/quintor_file.h"
#include "support/quintor_video_writer.h"
#include "support/raw_writer.h"
#include "support/rla_writer.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::GFilePtr;

constexpr uint32_t kFrames = 4;

// Stage settings of one run; the rest neutral.
struct Stages {
  const char* name;
  int32_t width = 0, height = 0;  // scaled size (0: the source's)
  uint32_t median = 0;
  uint32_t brightness = 100;
  uint32_t preDither = 2;
};

const Stages kStages[] = {
    {"resize 13x16", 13, 16},        {"brightness 120", 0, 0, 0, 120},   {"median", 0, 0, 1},
    {"pre-dither", 0, 0, 0, 100, 1}, {"all of them", 13, 16, 1, 120, 1},
};

GFilePtr open(const std::string& name, const Stages& s, uint32_t first = 0) {
  return GFilePtr(GFileOpen(name.c_str(), 0, 0, 0, 0, 0, s.width, s.height, 0, 0, 0, 0, first, 0, 0,
                            0, 256, 0, 0, s.preDither, nullptr, nullptr, nullptr));
}

// The next delivered 32-bit frame, row by row.
Bytes nextFrame(GFile& g, const Stages& s) {
  if (GFileGet(&g, s.median, 0, 0, s.brightness, 1.0f, 0) != 1) return {};
  Bytes out;
  for (uint32_t y = 0; y < g.WindowHeight; ++y) {
    const uint8_t* row = g.OutBuffer + size_t{y} * g.OutPitch;
    out.insert(out.end(), row, row + size_t{g.WindowWidth} * 4);
  }
  return out;
}

// Equal pictures, or where they first differ.
testing::AssertionResult samePicture(const Bytes& got, const Bytes& want) {
  if (got == want) return testing::AssertionSuccess();
  if (got.size() != want.size())
    return testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
  const auto at = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  return testing::AssertionFailure() << "they differ from byte " << at << " of " << got.size();
}

// ---- one fixture per kind ----------------------------------------------------

// 8-bit noise pictures of w x h with their own palettes.
std::vector<Bytes> noisePictures(uint32_t w, uint32_t h, uint32_t count) {
  std::vector<Bytes> out;
  for (uint32_t i = 0; i < count; ++i)
    out.push_back(qovtest::noiseFrame(w, h, 11 + i));
  return out;
}

std::string writeFlic(const qovtest::TempDir& dir) {
  // 22 wide: the reader's rows are 24 bytes apart.
  constexpr uint32_t kW = 22, kH = 14;
  const std::string name = dir.file("movie.flc");
  QOVOFlic* out = QOVOFlicCreate(name.c_str(), kW, kH, -4000);
  if (!out) return "";
  uint32_t seed = 0;
  for (const Bytes& p : noisePictures(kW, kH, kFrames))
    QOVOFlicPutNext(out, p.data(), qovtest::testPalette(seed++).data());
  QOVOFlicClose(out);
  return name;
}

Bytes quintorMovie() {
  qovtest::QuintPictures p;
  p.width = 24;
  p.height = 16;
  p.pictures = noisePictures(p.width, p.height, kFrames);
  std::array<uint8_t, 768> sixBit{};
  for (size_t i = 0; i < sixBit.size(); ++i)
    sixBit[i] = static_cast<uint8_t>((i * 5 + 3) % 64);
  p.palettes = {sixBit};
  qovtest::QuintMovie m = qovtest::quintorPictureMovie(p);
  m.frameRate = -4000;
  return qovtest::quintorFile(m);
}

std::string writeQuintor(const qovtest::TempDir& dir) {
  const std::string name = dir.file("movie.qnt");
  qovtest::writeFile(name, quintorMovie());
  return name;
}

std::string writeProgram(const qovtest::TempDir& dir) {
  const std::string name = dir.file("Player.EXE");
  qovtest::writeFile(name, qovtest::programWith(quintorMovie()));
  return name;
}

std::string writeRaw(const qovtest::TempDir& dir) {
  return qovtest::rawWrite(dir.file("frames.raw"), qovtest::rawSample(20, 12, kFrames, -40));
}

// An 8-bit (or 24-bit) noise still of 18 x 10 written by `save`.
bool writeStill(const std::string& name, int32_t bits, uint32_t seed,
                const std::function<int32_t(const char*, const ImageDesc*)>& save) {
  constexpr int32_t kW = 18, kH = 10;
  ImageDesc image{};
  if (allocimage(&image, kW, kH, bits) != QOV_IMG_OK) return false;
  const Bytes noise = qovtest::noiseFrame(static_cast<uint32_t>(image.Pitch), kH, seed);
  std::memcpy(image.Pixels, noise.data(), noise.size());
  if (bits == 8) {
    const std::array<uint8_t, 768> pal = qovtest::testPalette(seed);
    for (int i = 0; i < 256; ++i)
      image.Palette[i] = {pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0};
    image.Colours = 256;
  }
  const bool ok = save(name.c_str(), &image) == QOV_IMG_OK;
  freeimage(&image);
  return ok;
}

// A list file of one still of every kind.
std::string writeStillList(const qovtest::TempDir& dir) {
  struct Still {
    const char* name;
    int32_t bits;
    std::function<int32_t(const char*, const ImageDesc*)> save;
  };
  const Still stills[] = {
      {"a.bmp", 8, [](const char* n, const ImageDesc* i) { return savebmp(n, i, 0); }},
      {"b.pcx", 8, savepcx},
      {"c.tga", 24, [](const char* n, const ImageDesc* i) { return savetga(n, i, 0); }},
      {"d.gif", 8, savegif},
      {"e.tif", 8, [](const char* n, const ImageDesc* i) { return savetif(n, i, 1); }},
      {"f.jpg", 24, [](const char* n, const ImageDesc* i) { return savejpg(n, i, 90); }},
      {"g.png", 8, [](const char* n, const ImageDesc* i) { return savepng(n, i, 0); }},
  };
  std::string text;
  uint32_t seed = 30;
  for (const Still& s : stills) {
    if (!writeStill(dir.file(s.name), s.bits, seed++, s.save)) return "";
    text += std::string(s.name) + "\n";
  }
  qovtest::writeFile(dir.file("h.rla"), qovtest::rlaBuild(qovtest::rlaSample(18, 10, "", false)));
  text += "h.rla\n";
  qovtest::writeFile(dir.file("stills.lst"), text);
  return dir.file("stills.lst");
}

// A numbered sequence of PNG stills.
std::string writeSequence(const qovtest::TempDir& dir) {
  for (uint32_t i = 1; i <= kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot%04u.png", i);
    if (!writeStill(dir.file(name), 8, 40 + i,
                    [](const char* n, const ImageDesc* im) { return savepng(n, im, 0); }))
      return "";
  }
  return dir.file("shot????.png*1-4");
}

// A list of two movies of different sizes.
std::string writeMovieList(const qovtest::TempDir& dir) {
  const std::string flic = writeFlic(dir);
  const std::string quintor = writeQuintor(dir);
  if (flic.empty()) return "";
  qovtest::writeFile(dir.file("movies.lst"), flic + "\n" + quintor + "\n");
  return dir.file("movies.lst");
}

std::string writeSoundOnly(const qovtest::TempDir& dir) {
  const std::string name = dir.file("sound.wav");
  qovtest::writeFile(name, qovtest::canonicalWave(11025, 16, 1, Bytes(2 * 3000, 0x10)));
  return name;
}

struct Kind {
  const char* name;
  std::string (*write)(const qovtest::TempDir& dir);
  uint32_t kind;  // GFILE_KIND_*
};

void PrintTo(const Kind& k, std::ostream* os) {
  *os << k.name;
}

class StagePassage : public testing::TestWithParam<Kind> {};

TEST_P(StagePassage, EveryFrameAsFromAFreshHandle) {
  qovtest::TempDir dir;
  const std::string name = GetParam().write(dir);
  ASSERT_FALSE(name.empty());
  for (const Stages& s : kStages) {
    SCOPED_TRACE(s.name);
    GFilePtr g = open(name, s);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Kind, GetParam().kind);
    ASSERT_GE(g->OutFrames, 3u);
    std::vector<Bytes> run;
    for (uint32_t i = 0; i < g->OutFrames; ++i) {
      run.push_back(nextFrame(*g, s));
      ASSERT_FALSE(run.back().empty()) << "frame " << i;
    }
    for (uint32_t i = 0; i < run.size(); ++i) {
      GFilePtr fresh = open(name, s, i + 1);
      ASSERT_TRUE(fresh);
      EXPECT_TRUE(samePicture(nextFrame(*fresh, s), run[i])) << "frame " << i;
    }
    GFileReset(g.get());
    EXPECT_TRUE(samePicture(nextFrame(*g, s), run[0])) << "after the reset";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StagePassage,
                         testing::Values(Kind{"flic", writeFlic, GFILE_KIND_FLIC},
                                         Kind{"quintor", writeQuintor, GFILE_KIND_QUINTOR},
                                         Kind{"program", writeProgram, GFILE_KIND_QUINTOR},
                                         Kind{"raw", writeRaw, GFILE_KIND_RAW},
                                         Kind{"stills", writeStillList, GFILE_KIND_LIST},
                                         Kind{"sequence", writeSequence, GFILE_KIND_LIST},
                                         Kind{"movies", writeMovieList, GFILE_KIND_LIST},
                                         Kind{"sound", writeSoundOnly, GFILE_KIND_SOUND}),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

// The inner list's items have two sizes; its window is the larger one, and
// the smaller item's frame must not be read as if it had that size.
TEST(FramePassage, AListInsideAListShowsItsItemsAsTheInnerListDoes) {
  qovtest::TempDir dir;
  ASSERT_TRUE(writeStill(dir.file("small.png"), 8, 7,
                         [](const char* n, const ImageDesc* i) { return savepng(n, i, 0); }));
  const std::string quintor = writeQuintor(dir);
  qovtest::writeFile(dir.file("inner.lst"), "small.png\n" + quintor + "\nsmall.png\n");
  qovtest::writeFile(dir.file("outer.lst"), "inner.lst\n");
  const Stages s{"brightness 120", 0, 0, 0, 120};
  GFilePtr inner = open(dir.file("inner.lst"), s);
  GFilePtr outer = open(dir.file("outer.lst"), s);
  ASSERT_TRUE(inner && outer);
  ASSERT_EQ(outer->OutFrames, inner->OutFrames);
  ASSERT_EQ(outer->WindowWidth, inner->WindowWidth);
  ASSERT_EQ(outer->WindowHeight, inner->WindowHeight);
  for (uint32_t i = 0; i < inner->OutFrames; ++i)
    EXPECT_TRUE(samePicture(nextFrame(*outer, s), nextFrame(*inner, s))) << "frame " << i;
}

// A list of good stills, a still that cannot be loaded and a FLIC cut in
// its last frames: the list counts its items' damaged frames (as each item
// counts its own), shows its previous picture for a frame that could not be
// read, and counts afresh after a reset.
TEST(FramePassage, AListCountsTheDamagedFramesOfItsItems) {
  qovtest::TempDir dir;
  const Stages plain{"none"};
  const auto savePng = [](const char* n, const ImageDesc* i) { return savepng(n, i, 0); };
  ASSERT_TRUE(writeStill(dir.file("good.png"), 8, 1, savePng));
  ASSERT_TRUE(writeStill(dir.file("whole.png"), 8, 2, savePng));
  // The chunks before the picture data intact, the data cut.
  const Bytes png = qovtest::readFile(dir.file("whole.png"));
  const std::string idat = "IDAT";
  const auto data = std::search(png.begin(), png.end(), idat.begin(), idat.end());
  ASSERT_NE(data, png.end());
  qovtest::writeFile(dir.file("cut.png"), qovtest::truncated(png, (data - png.begin()) + 12));
  const std::string flic = writeFlic(dir);
  ASSERT_FALSE(flic.empty());
  const Bytes whole = qovtest::readFile(flic);
  qovtest::writeFile(flic, qovtest::truncated(whole, whole.size() / 2));

  GFilePtr alone = open(flic, plain);
  ASSERT_TRUE(alone);
  while (!alone->AtEnd)
    ASSERT_FALSE(nextFrame(*alone, plain).empty());
  const uint32_t flicDamaged = alone->FramesDamaged;
  ASSERT_GT(flicDamaged, 0u);

  qovtest::writeFile(dir.file("damaged.lst"), "good.png\ncut.png\n" + flic + "\ngood.png\n");
  GFilePtr list(GFileOpen(dir.file("damaged.lst").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 256, 0, 0, 2, nullptr, nullptr, qovtest::recordMessage));
  ASSERT_TRUE(list);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < list->OutFrames; ++i)
      frames.push_back(nextFrame(*list, plain));
    EXPECT_EQ(list->FramesDamaged, 1 + flicDamaged);
    // The still that could not be loaded shows the picture before it.
    EXPECT_TRUE(samePicture(frames[1], frames[0]));
    GFileReset(list.get());
    EXPECT_EQ(list->FramesDamaged, 0u);
  }
}

}  // namespace
