// Quintor movies as a graphics source: pictures coded with every block kind
// come back exact through GFileGet at 8 and 32 bits, in both versions and all
// row modes; first-frame skips and reset give the pictures of a straight
// read; a movie inside a program file opens through the graphics and the
// sound input, and program files without one are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/pe_writer.h"
#include "support/quintor_file.h"
#include "support/quintor_video_writer.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"

namespace {

using qovtest::Bytes;
using qovtest::GFilePtr;

constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 16;
constexpr uint32_t kFrames = 6;

// Frame 0 mixes flat, two-tone, busy, four-quarter and paired-row blocks;
// each later frame changes a few blocks (the rest are skipped) and paints a
// flat band.
std::vector<Bytes> pictures() {
  std::mt19937 rng(5);
  std::vector<Bytes> out;
  Bytes p(kWidth * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t block = (y / 4) * (kWidth / 4) + x / 4;
      const uint32_t quad = (y % 4) / 2 * 2 + (x % 4) / 2;
      switch (block % 5) {
        case 0:  // flat: a solid block
          p[y * kWidth + x] = static_cast<uint8_t>(40 + block);
          break;
        case 1:  // two tones: a two-colour block
          p[y * kWidth + x] = (x + y) % 2 ? 7 : 9;
          break;
        case 2:  // busy: a full block
          p[y * kWidth + x] = static_cast<uint8_t>(rng() % 256);
          break;
        case 3:  // four flat quarters: a quadrant block in version 4
          p[y * kWidth + x] = static_cast<uint8_t>(100 + 10 * quad + block);
          break;
        default:  // rows in pairs: a row-pair block in version 4
          p[y * kWidth + x] = static_cast<uint8_t>(150 + (y % 4) / 2 * 20 + x % 4 * 3);
          break;
      }
    }
  out.push_back(p);
  for (uint32_t f = 1; f < kFrames; ++f) {
    for (int k = 0; k < 5; ++k) {
      const uint32_t bx = rng() % (kWidth / 4), by = rng() % (kHeight / 4);
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
          p[(4 * by + y) * kWidth + 4 * bx + x] = static_cast<uint8_t>(rng() % 256);
    }
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t y = 8; y < 12; ++y)
        p[y * kWidth + x] = static_cast<uint8_t>(f * 20);
    out.push_back(p);
  }
  return out;
}

std::array<uint8_t, 768> sixBitPalette(uint32_t seed) {
  std::array<uint8_t, 768> pal{};
  for (size_t i = 0; i < pal.size(); ++i)
    pal[i] = static_cast<uint8_t>((i * 7 + seed * 13) % 64);
  return pal;
}

qovtest::QuintMovie movie(bool version4, uint32_t flags = 0) {
  qovtest::QuintPictures p;
  p.width = kWidth;
  p.height = kHeight;
  p.version4 = version4;
  p.pictures = pictures();
  p.palettes = {sixBitPalette(0)};
  qovtest::QuintMovie m = qovtest::quintorPictureMovie(p);
  // Frame 3 changes the palette with every command: keep colours 0-9, copy
  // old colours 100-104 to 10-14, set colour 15 to (63, 0, 32), keep the
  // other 240.
  m.frames[3].palette = Bytes{0x89, 0x44, 100, 63, 0, 32, 0xFF, 0xEF};
  m.flags = flags;
  m.frameRate = -4000;  // 25 a second
  return m;
}

std::array<uint8_t, 768> shownPalette(uint32_t frame) {
  std::array<uint8_t, 768> pal = qovtest::quintorShownPalette(sixBitPalette(0));
  if (frame >= 3) {
    std::copy(pal.begin() + 3 * 100, pal.begin() + 3 * 105, pal.begin() + 3 * 10);
    pal[45] = 255;
    pal[46] = 0;
    pal[47] = 130;  // 32 shown as (32 << 2) | (32 >> 4)
  }
  return pal;
}

GFilePtr open(const std::string& name, uint32_t flags, uint32_t first = 0) {
  return GFilePtr(GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256,
                            0, 0, 2, nullptr, nullptr, nullptr));
}

// The delivered 8-bit frame's rows.
Bytes rowsOf(const GFile& g) {
  Bytes out;
  for (uint32_t y = 0; y < g.WindowHeight; ++y)
    out.insert(out.end(), g.OutBuffer + y * g.OutPitch,
               g.OutBuffer + y * g.OutPitch + g.WindowWidth);
  return out;
}

struct RowCase {
  const char* name;
  bool version4;
  uint32_t flags;
};

class GFileQuintorRows : public testing::TestWithParam<RowCase> {};

TEST_P(GFileQuintorRows, EightBitFramesAreThePictures) {
  const RowCase& c = GetParam();
  qovtest::TempDir dir;
  const std::string name = dir.file("movie.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(movie(c.version4, c.flags)));
  GFilePtr g = open(name, 1);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_QUINTOR));
  EXPECT_STREQ(g->TypeName, "Quintor");
  EXPECT_EQ(g->Frames, kFrames);
  EXPECT_EQ(g->SourceRateNum, 25u);
  EXPECT_EQ(g->SourceRateDen, 1u);
  EXPECT_EQ(g->HasSound, 0u);
  const bool twice = c.flags == 2 || c.flags == 4;
  ASSERT_EQ(g->SourceHeight, twice ? 2 * kHeight : kHeight);
  const std::vector<Bytes> want = pictures();
  for (uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << f;
    const Bytes got = rowsOf(*g);
    for (uint32_t y = 0; y < g->WindowHeight; ++y) {
      const Bytes row(got.begin() + y * kWidth, got.begin() + (y + 1) * kWidth);
      if (c.flags == 2 && y % 2 == 1) {
        EXPECT_EQ(row, Bytes(kWidth, 0)) << "interlaced rows between stay as they were";
        continue;
      }
      const uint32_t stored = twice ? y / 2 : y;
      EXPECT_EQ(row,
                Bytes(want[f].begin() + stored * kWidth, want[f].begin() + (stored + 1) * kWidth))
          << "frame " << f << " row " << y;
    }
    EXPECT_EQ(std::memcmp(g->Palette, shownPalette(f).data(), 768), 0) << f;
  }
  EXPECT_TRUE(g->AtEnd);
}

INSTANTIATE_TEST_SUITE_P(Modes, GFileQuintorRows,
                         testing::Values(RowCase{"Version4", true, 0},
                                         RowCase{"Version2", false, 0},
                                         RowCase{"Interlaced", true, 2},
                                         RowCase{"Doubled", false, 4},
                                         RowCase{"BothRowFlags", true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pictures above code with every block kind and, in version 4, every
// full-block mode.
TEST(GFileQuintor, FixtureHoldsEveryBlockKind) {
  std::set<std::pair<int, int>> seen;
  for (const qovtest::QuintFrameRuns& frame :
       qovtest::quintRunsFromPictures(pictures(), kWidth, kHeight, true))
    for (const qovtest::QuintRun& r : frame)
      seen.insert({static_cast<int>(r.type),
                   r.type == qovtest::QuintBlock::Full ? static_cast<int>(r.mode) : 0});
  using B = qovtest::QuintBlock;
  using M = qovtest::QuintFullMode;
  for (const auto& kind : {std::pair{B::Solid, M::Plain},
                           {B::TwoColour, M::Plain},
                           {B::Skip, M::Plain},
                           {B::Full, M::Plain},
                           {B::Full, M::Quadrant},
                           {B::Full, M::RowPair}})
    EXPECT_TRUE(seen.count({static_cast<int>(kind.first), static_cast<int>(kind.second)}))
        << static_cast<int>(kind.first) << " " << static_cast<int>(kind.second);
}

// 32-bit frames from frame 4 on, and again after a reset: the skipped frames
// are decoded, so the pictures equal a straight read's.
TEST(GFileQuintor, TrueColourSkipAndReset) {
  qovtest::TempDir dir;
  const std::string name = dir.file("movie.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(movie(true)));
  GFilePtr g = open(name, 0, 4);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, kFrames - 3);
  const std::vector<Bytes> want = pictures();
  auto check = [&](uint32_t f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    const std::array<uint8_t, 768> pal = shownPalette(f);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint32_t v;
        std::memcpy(&v, g->OutBuffer + y * g->OutPitch + 4 * x, 4);
        const uint8_t i = want[f][y * kWidth + x];
        ASSERT_EQ(v & 0xFFFFFF,
                  (uint32_t{pal[3 * i]} << 16) | (pal[3 * i + 1] << 8) | pal[3 * i + 2])
            << "frame " << f << " at " << x << "," << y;
      }
  };
  check(3);
  check(4);
  GFileReset(g.get());
  check(3);
  check(4);
  check(5);
}

// A movie cut inside frame 4: frames 0-3 come as they are; then the Quintor
// warning comes once and the last whole picture is shown again.
TEST(GFileQuintor, CutMovieWarnsOnceAndKeepsTheLastPicture) {
  qovtest::TempDir dir;
  const qovtest::QuintMovie m = movie(true);
  Bytes file = qovtest::quintorFile(m);
  // The frames follow the header, the tables and the tree data; frame 4
  // starts after the sizes of frames 0-3 (their size entries).
  size_t frame4 = 104 + 5 * m.frames.size() + m.treeData.size();
  for (int f = 0; f < 4; ++f)
    frame4 += (file[104 + 4 * f] | file[105 + 4 * f] << 8 | file[106 + 4 * f] << 16) & ~3;
  file.resize(frame4 + 2);
  const std::string name = dir.file("cut.qnt");
  qovtest::writeFile(name, file);
  qovtest::messages.clear();
  GFilePtr g(GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                       nullptr, nullptr, qovtest::recordMessage));
  ASSERT_TRUE(g);
  const std::vector<Bytes> want = pictures();
  for (uint32_t f = 0; f < kFrames; ++f) {
    GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0);
    EXPECT_EQ(rowsOf(*g), want[std::min(f, 3u)]) << f;
  }
  size_t warnings = 0;
  for (const qovtest::Message& msg : qovtest::messages)
    if (msg.code == 4 && msg.text.find("Quintor file") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1u);
}

// ---- movies inside program files ---------------------------------------------

TEST(GFileQuintor, MovieInsideAProgramFile) {
  qovtest::TempDir dir;
  qovtest::QuintMovie m = movie(true);
  m.tracks[0] = 11025;
  for (qovtest::QuintFrame& f : m.frames)
    f.sound[0] = qovtest::pcmChunk(Bytes(440, 0x33));
  const std::string name = dir.file("Player.EXE");
  qovtest::writeFile(name, qovtest::programWith(qovtest::quintorFile(m)));

  GFilePtr g = open(name, 1);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_QUINTOR));
  EXPECT_GE(g->ExeHandle, 0);
  EXPECT_EQ(g->HasSound, 1u);
  EXPECT_EQ(g->TrackRates[0], 11025u);
  const std::vector<Bytes> want = pictures();
  for (uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    EXPECT_EQ(rowsOf(*g), want[f]) << f;
  }
  GFileReset(g.get());
  ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
  EXPECT_EQ(rowsOf(*g), want[0]);

  qovtest::SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind, static_cast<uint32_t>(SFILE_KIND_QUINTOR));
  EXPECT_GE(s->ExeHandle, 0);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {1000}), Bytes(kFrames * 440, 0x33));
}

TEST(GFileQuintor, ProgramFilesWithoutAMovieAreRefused) {
  qovtest::TempDir dir;
  const Bytes movieBytes = qovtest::quintorFile(movie(true));
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes past = qovtest::programWith(movieBytes);
  past.resize(past.size() - movieBytes.size());  // the offset names the end of the file
  qovtest::PeFixture noString;
  noString.tail = movieBytes;
  noString.resources.push_back({6, 2, 0x409, qovtest::peStringBlock({u"no number here"}), u""});
  for (const Case& c : {Case{"no string", qovtest::buildPe(noString)},
                        Case{"offset past the end", past}, Case{"not a program", movieBytes},
                        Case{"not a movie there", qovtest::programWith(Bytes(4000, 0x5A))}}) {
    const std::string name = dir.file("x.scr");
    qovtest::writeFile(name, c.file);
    qovtest::messages.clear();
    GFilePtr g(GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                         nullptr, nullptr, qovtest::recordMessage));
    if (std::string(c.name) == "not a program") {
      // The Quintor step takes a movie stored under any name.
      EXPECT_TRUE(g) << c.name;
      continue;
    }
    EXPECT_FALSE(g) << c.name;
    EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr) << c.name;
  }
}

}  // namespace
