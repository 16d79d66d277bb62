// Zelk movies as a graphics source: every version, scaling mode, track count
// and alpha/grey flag opens with the delivered size, frame count, rate and
// tracks, and delivers the conversion of the movie's planes (black until
// pictures are decoded); first-frame skips and reset step through the frames
// in order; a cut movie warns once and shows the last picture again; a movie
// inside a program file opens through the graphics and the sound input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ginput/gfile_read.h"
#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/pe_writer.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/zelk_movies.h"
#include "zelk/zelk.h"
#include "zelk/zelk_copy.h"

namespace {

using qovtest::Bytes;
using qovtest::GFilePtr;
using namespace qov::zelk;

GFilePtr open(const std::string& name, uint32_t flags = 0, uint32_t first = 0,
              MessageCallback callback = nullptr) {
  return GFilePtr(GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, first, 0, 0, 0, 256,
                            0, 0, 2, nullptr, nullptr, callback));
}

// The delivered 32-bit frame's rows.
std::vector<uint32_t> pixelsOf(const GFile& g) {
  std::vector<uint32_t> out(size_t{g.WindowWidth} * g.WindowHeight);
  for (uint32_t y = 0; y < g.WindowHeight; ++y)
    std::memcpy(&out[size_t{y} * g.WindowWidth], g.OutBuffer + size_t{y} * g.OutPitch,
                size_t{g.WindowWidth} * 4);
  return out;
}

// Delivered size of a 21 x 13 picture by scaling mode.
constexpr uint32_t kScaledWidth[8] = {21, 21, 21, 42, 42, 42, 21, 21};
constexpr uint32_t kScaledHeight[8] = {13, 26, 26, 13, 26, 26, 13, 13};

TEST(GFileZelk, EveryVersionModeTrackCountAndFlagOpens) {
  qovtest::TempDir dir;
  // Four frames at 30000/1001 a second.
  const double seconds = 4.0 * 1001 / 30000;
  const std::vector<qovtest::ZelkSound> sounds = {
      qovtest::zelkToneTrack(8000, 1, true, 4, seconds),
      qovtest::zelkToneTrack(11025, 2, false, 4, seconds)};
  for (char version : {'f', 'g', 'h', 'i'})
    for (uint32_t mode = 0; mode < 8; ++mode)
      for (size_t tracks = 0; tracks <= 2; ++tracks)
        for (uint32_t extra : {0u, kZelkHeaderAlpha, kZelkGrey}) {
          SCOPED_TRACE(testing::Message() << version << " mode " << mode << " tracks " << tracks
                                          << " flags " << std::hex << extra);
          qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(
              4, std::vector<qovtest::ZelkSound>(sounds.begin(), sounds.begin() + tracks), 2);
          m.version = version;
          m.width = 21;
          m.height = 13;
          m.rateNumerator = 30000;
          m.rateDenominator = 1001;
          m.headerFlags = extra | mode << kZelkScaleShift;
          qovtest::zelkBlackVideo(m);
          const std::string name = dir.file("movie.zlk");
          qovtest::writeFile(name, qovtest::zelkFile(m));
          // Without an extension the chain tries ".zlk".
          GFilePtr g = open(dir.file("movie"), GFILE_KEEP_ALPHA);
          ASSERT_TRUE(g);
          EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_ZELK));
          EXPECT_STREQ(g->TypeName, "Zelk");
          EXPECT_EQ(std::string(g->Name), name);
          EXPECT_EQ(g->SourceWidth, kScaledWidth[mode]);
          EXPECT_EQ(g->SourceHeight, kScaledHeight[mode]);
          EXPECT_EQ(g->Frames, 4u);
          EXPECT_EQ(g->SourceRateNum, 30000u);
          EXPECT_EQ(g->SourceRateDen, 1001u);
          EXPECT_EQ(g->HasAlpha, extra == kZelkHeaderAlpha ? 1u : 0u);
          EXPECT_EQ(g->HasSound, tracks > 0 ? 1u : 0u);
          for (size_t t = 0; t < 8; ++t) {
            EXPECT_EQ(g->TrackRates[t], t < tracks ? sounds[t].entry.tableB : 0u) << t;
            EXPECT_EQ(g->TrackIds[t], t < tracks ? sounds[t].entry.id : 0u) << t;
          }
          // Until pictures are decoded every frame is black, alpha included.
          const std::vector<uint32_t> black(size_t{g->WindowWidth} * g->WindowHeight, 0);
          for (uint32_t f = 1; f <= 4; ++f) {
            ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1) << f;
            ASSERT_EQ(pixelsOf(*g), black) << f;
            EXPECT_EQ(g->FrameBytes, qovtest::zelkFrameOffset(qovtest::zelkFile(m), m, f + 1) -
                                         qovtest::zelkFrameOffset(qovtest::zelkFile(m), m, f));
          }
          EXPECT_TRUE(g->AtEnd);
          EXPECT_EQ(g->FramesDamaged, 0u);
          if (tracks == 0) {
            EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
            continue;
          }
          for (size_t t = 0; t < tracks; ++t) {
            qovtest::SFilePtr s(
                SFileOpen(name.c_str(), 0, 0, 0, 0, 0, static_cast<uint32_t>(t), 0, 0, 0, nullptr));
            ASSERT_NE(s, nullptr) << t;
            EXPECT_EQ(s->Kind, static_cast<uint32_t>(SFILE_KIND_ZELK));
            EXPECT_EQ(s->SrcRate, t == 0 ? 8000u : 11025u);
            EXPECT_EQ(s->SrcChannels, t == 0 ? 1u : 2u);
            EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), qovtest::zelkDecodedSound(sounds[t]));
          }
        }
}

// Planes painted by hand stand for a decoded picture: what GFileGet delivers
// is their conversion, stretched by the scaling mode, with the alpha plane
// in byte 3 when alpha is kept.
TEST(GFileZelk, FramesAreThePlanesConverted) {
  qovtest::TempDir dir;
  for (uint32_t flags : {0u, static_cast<uint32_t>(GFILE_KEEP_ALPHA)})
    for (uint32_t mode : {0u, 4u, 5u}) {
      SCOPED_TRACE(testing::Message() << "flags " << flags << " mode " << mode);
      qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(3, {});
      m.width = 21;
      m.height = 13;
      m.headerFlags = kZelkHeaderAlpha | mode << kZelkScaleShift;
      qovtest::zelkBlackVideo(m);
      const std::string name = dir.file("planes.zlk");
      qovtest::writeFile(name, qovtest::zelkFile(m));
      GFilePtr g = open(name, flags);
      ASSERT_TRUE(g);
      auto* h = static_cast<ZelkMovie*>(g->ZelkHandle);
      ZelkFrameBuffers* fb = h->FrameBuffers;
      ASSERT_EQ(fb->SetCount, 1u);  // key frames only: the planes stay as painted
      for (ZelkPlane& p : fb->Sets[0].planes)
        for (uint32_t i = 0; p.present && i < p.pitch * fb->YRows / 2; ++i)
          p.address[i] = static_cast<uint8_t>(i * 29 + (&p - fb->Sets[0].planes) * 50);
      std::vector<uint32_t> want(size_t{h->Width} * h->Height, 0);
      ZelkCopyToBuffer(h, want.data(), static_cast<int32_t>(h->Width * 4), h->Height, 0, 0,
                       kZelkCopy32Alpha);
      if (!flags)
        for (uint32_t& px : want)
          px &= 0xFFFFFF;
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
      EXPECT_EQ(pixelsOf(*g), want);
      EXPECT_NE(want, std::vector<uint32_t>(want.size(), 0));
    }
}

// Frames are told apart by their sizes (FrameBytes).
uint32_t frameSize(const Bytes& file, const qovtest::ZelkMovie& m, uint32_t f) {
  return qovtest::zelkFrameOffset(file, m, f + 1) - qovtest::zelkFrameOffset(file, m, f);
}

TEST(GFileZelk, FirstFrameSkipAndResetStepInOrder) {
  qovtest::TempDir dir;
  const qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(8, {}, 3);
  const Bytes file = qovtest::zelkFile(m);
  const std::string name = dir.file("skip.zlk");
  qovtest::writeFile(name, file);
  qovtest::messages.clear();
  GFilePtr g = open(name, 0, 5, qovtest::recordMessage);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Frames, 4u);
  for (int pass = 0; pass < 2; ++pass) {
    qovtest::messages.clear();
    for (uint32_t f = 5; f <= 8; ++f) {
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
      EXPECT_EQ(g->FrameBytes, frameSize(file, m, f)) << pass << " " << f;
    }
    std::vector<std::pair<std::string, int32_t>> skips;
    for (const qovtest::Message& msg : qovtest::messages)
      if (msg.text.rfind("Skipping", 0) == 0) skips.push_back({msg.text, msg.code});
    const std::vector<std::pair<std::string, int32_t>> want = {{"Skipping frame 1...", 1},
                                                               {"Skipping frame 2...", 0},
                                                               {"Skipping frame 3...", 0},
                                                               {"Skipping frame 4...", 0}};
    EXPECT_EQ(skips, want) << pass;
    EXPECT_TRUE(g->AtEnd);
    GFileReset(g.get());
    EXPECT_EQ(static_cast<ZelkMovie*>(g->ZelkHandle)->CurrentFrame, 1u);
  }
}

size_t countWarnings(int32_t code, const std::string& part) {
  size_t n = 0;
  for (const qovtest::Message& msg : qovtest::messages)
    if (msg.code == code && msg.text.find(part) != std::string::npos) ++n;
  return n;
}

// A movie cut inside frame 4: frames 1-3 come as they are; then the Zelk
// warning comes once, each later frame is the last picture again and counts
// as damaged. A skip over the cut warns once at its own place and goes on.
TEST(GFileZelk, CutMovieWarnsOnceAndRepeatsThePicture) {
  qovtest::TempDir dir;
  const qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(6, {});
  Bytes file = qovtest::zelkFile(m);
  file.resize(qovtest::zelkFrameOffset(file, m, 4) + 5);
  const std::string name = dir.file("cut.zlk");
  qovtest::writeFile(name, file);
  for (uint32_t first : {0u, 6u}) {
    SCOPED_TRACE(first);
    qov::ginput::resetCrashWarnings();
    qovtest::messages.clear();
    GFilePtr g = open(name, 0, first, qovtest::recordMessage);
    ASSERT_TRUE(g);
    while (!g->AtEnd)
      ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    // The skip and the frame read warn once each.
    EXPECT_EQ(countWarnings(4, "Zelk file"), first ? 2u : 1u);
    EXPECT_EQ(g->FramesDamaged, first ? 1u : 3u);
    EXPECT_EQ(countWarnings(0, "Crash while reading input file..."), 3u);
    EXPECT_EQ(pixelsOf(*g), std::vector<uint32_t>(size_t{16} * 16, 0));
  }
}

// Frame 3's sound packet claims more bytes than the frame holds: that frame
// alone cannot be read. The pictures recover from it and go on; the sound
// ends before it, with the read error set.
TEST(GFileZelk, FrameWithALyingPacketIsDamagedAlone) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(8000, 1, true, 6, 0.4);
  const qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(6, {sound});
  Bytes file = qovtest::zelkFile(m);
  qovtest::put32At(file, qovtest::zelkFrameOffset(file, m, 3), 0x7FFFFFF0);
  const std::string name = dir.file("lying.zlk");
  qovtest::writeFile(name, file);
  qov::ginput::resetCrashWarnings();
  qovtest::messages.clear();
  GFilePtr g = open(name, 0, 0, qovtest::recordMessage);
  ASSERT_TRUE(g);
  for (uint32_t f = 1; f <= 6; ++f) {
    ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
    // The repeated picture counts as an average frame; the others are read.
    if (f != 3) {
      EXPECT_EQ(g->FrameBytes, frameSize(file, m, f)) << f;
    }
  }
  EXPECT_EQ(g->FramesDamaged, 1u);
  EXPECT_EQ(countWarnings(4, "Zelk file"), 1u);

  qovtest::SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  Bytes want = sound.decoded[0];
  want.insert(want.end(), sound.decoded[1].begin(), sound.decoded[1].end());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), want);
  EXPECT_EQ(s->ReadError, 1u);
}

// ---- movies inside program files ---------------------------------------------

TEST(GFileZelk, MovieInsideAProgramFile) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(8000, 1, true, 6, 0.4);
  qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(6, {sound}, 2);
  m.headerFlags = 4u << kZelkScaleShift;
  qovtest::zelkBlackVideo(m);
  const Bytes movie = qovtest::zelkFile(m);
  for (const char* file : {"Player.EXE", "saver.scr"}) {
    SCOPED_TRACE(file);
    const std::string name = dir.file(file);
    qovtest::writeFile(name, qovtest::programWith(movie));
    GFilePtr g = open(name);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Kind, static_cast<uint32_t>(GFILE_KIND_ZELK));
    EXPECT_GE(g->ExeHandle, 0);
    EXPECT_EQ(g->SourceWidth, 32u);
    EXPECT_EQ(g->Frames, 6u);
    EXPECT_EQ(g->HasSound, 1u);
    EXPECT_EQ(g->TrackRates[0], sound.entry.tableB);
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t f = 1; f <= 6; ++f) {
        ASSERT_EQ(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 1);
        EXPECT_EQ(g->FrameBytes, frameSize(movie, m, f)) << f;
      }
      GFileReset(g.get());
    }
    EXPECT_EQ(g->FramesDamaged, 0u);

    qovtest::SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Kind, static_cast<uint32_t>(SFILE_KIND_ZELK));
    EXPECT_GE(s->ExeHandle, 0);
    EXPECT_EQ(qovtest::readAllSound(s.get(), {1000}), qovtest::zelkDecodedSound(sound));
    SFileReset(s.get());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {333}), qovtest::zelkDecodedSound(sound));
    // A track the movie does not have ends the search.
    EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr), nullptr);
  }
}

}  // namespace
