// Broken Zelk files: frames whose index entries or packets do not fit are
// read failures of that frame (the frames around them still play), and
// header fields that lie about sizes do not make the open allocate or read
// beyond what the file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;

// Twelve frames of 2000 video bytes with one sound track; fps 2 reads
// through the ring, fps 100 reads the movie whole.
struct Fixture {
  qovtest::ZelkMovie movie;
  qovtest::ZelkSound sound;
  Bytes file;
  std::vector<uint32_t> bad;  // frames an edit made unreadable, when it works them out
};

Fixture fixture(uint32_t fps) {
  Fixture f;
  f.sound = qovtest::zelkSoundTrack(qovtest::zelkTone(22050, 1), 22050, 1, false, 12);
  f.movie = plainMovie(12, 2000, 4);
  f.movie.rateNumerator = fps;
  f.movie.tracks = {f.sound.entry};
  for (uint32_t i = 0; i < 12; ++i)
    f.movie.frames[i].packets = {f.sound.packets[i]};
  f.file = qovtest::zelkFile(f.movie);
  return f;
}

size_t entryAt(const Fixture& f, uint32_t entry) {
  return qovtest::zelkIndexOffset(f.movie) + 4 * entry;
}

uint32_t frameSize(const Fixture& f, uint32_t k) {
  return qovtest::zelkFrameOffset(f.file, f.movie, k + 1) -
         qovtest::zelkFrameOffset(f.file, f.movie, k);
}

struct BadFrame {
  const char* what;
  std::vector<uint32_t> bad;  // the frames that cannot be read
  std::function<void(Fixture&)> edit;
};

TEST(ZelkHostile, BadFramesFailAloneInBothModes) {
  const BadFrame cases[] = {
      {"offsets going back",
       {4, 5},
       [](Fixture& f) {
         // Frame 5 starts before frame 4: frame 4 now ends before it starts,
         // and frame 5 is longer than the largest frame.
         qovtest::put32At(f.file, entryAt(f, 4), qovtest::zelkFrameOffset(f.file, f.movie, 4) - 8);
       }},
      {"an empty frame",
       {6, 7},
       [](Fixture& f) {
         qovtest::put32At(f.file, entryAt(f, 6), qovtest::zelkFrameOffset(f.file, f.movie, 8));
       }},
      {"past the movie's size",
       {12},
       [](Fixture& f) { qovtest::put32At(f.file, entryAt(f, 12), 0xFFFFFFF0); }},
      {"larger than the largest frame",
       {},
       [](Fixture& f) {
         // The largest field just below the largest frame.
         uint32_t most = 0;
         for (uint32_t k = 1; k <= 12; ++k)
           most = std::max(most, frameSize(f, k));
         for (uint32_t k = 1; k <= 12; ++k)
           if (frameSize(f, k) == most) f.bad.push_back(k);
         qovtest::put32At(f.file, 12, most - 1);
       }},
      {"packet past the frame",
       {6},
       [](Fixture& f) {
         qovtest::put32At(f.file, qovtest::zelkFrameOffset(f.file, f.movie, 6), 2000000);
       }},
      {"packet too short for its count",
       {9},
       [](Fixture& f) {
         qovtest::put32At(f.file, qovtest::zelkFrameOffset(f.file, f.movie, 9), 2);
       }},
      {"before frame 1", {9, 10}, [](Fixture& f) { qovtest::put32At(f.file, entryAt(f, 9), 40); }},
  };
  MovieFiles files;
  for (uint32_t fps : {2u, 100u})
    for (const BadFrame& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " fps " << fps);
      Fixture f = fixture(fps);
      c.edit(f);
      const std::vector<uint32_t> badFrames = c.bad.empty() ? f.bad : c.bad;
      ZelkMovie* h = files.open(f.file);
      ASSERT_NE(h, nullptr);
      ZelkTrack* t = ZelkOpenTrack(h, 0);
      ASSERT_NE(t, nullptr);
      std::vector<uint8_t> dest(t->LargestBytes);
      for (int pass = 0; pass < 2; ++pass)
        for (uint32_t k = 1; k <= 12; ++k) {
          SCOPED_TRACE(k);
          const bool bad = std::find(badFrames.begin(), badFrames.end(), k) != badFrames.end();
          EXPECT_EQ(h->FrameError, bad ? 1u : 0u);
          EXPECT_EQ(ZelkDecodeFrame(h), bad ? 1u : 0u);
          const uint32_t n = ZelkGetTrackData(t, dest.data());
          if (bad) {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(h->CurrentFrameSize, 0u);
          } else if (k < badFrames.front()) {
            EXPECT_EQ(Bytes(dest.begin(), dest.begin() + n), f.sound.decoded[k - 1]);
          }
          ZelkNextFrame(h);
        }
      EXPECT_EQ(h->ReadError, 0u);
      ZelkCloseTrack(t);
      ZelkClose(h);
    }
}

// Lying sizes: the open stays within the file's bytes (plus the planes the
// header declares) and the frames that are there play.
TEST(ZelkHostile, LyingSizesAreBoundedByTheFile) {
  MovieFiles files;
  for (uint32_t fps : {2u, 100u}) {
    SCOPED_TRACE(fps);
    struct Case {
      const char* what;
      size_t at;
      uint32_t value;
    } cases[] = {{"size 2^32 - 1", 4, UINT32_MAX},
                 {"largest 2^32 - 1", 12, UINT32_MAX},
                 {"rate denominator 0", 32, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Fixture f = fixture(fps);
      qovtest::put32At(f.file, c.at, c.value);
      ZelkMovie* h = files.open(f.file);
      ASSERT_NE(h, nullptr);
      EXPECT_LE(h->FrameDataBytes, f.file.size());
      EXPECT_LE(h->Io.RingSize, f.file.size() + kZelkFillStep);
      EXPECT_LE(h->MemoryBytes, f.file.size());
      for (uint32_t k = 1; k <= 12; ++k) {
        EXPECT_EQ(ZelkDecodeFrame(h), 0u) << k;
        EXPECT_EQ(loadedVideo(h), videoOf(k, 2000)) << k;
        ZelkNextFrame(h);
      }
      ZelkClose(h);
    }
  }
}

// A track table claiming 2^32 bytes of sound a frame: the track is refused
// instead of asking the caller for a 4 GiB buffer.
TEST(ZelkHostile, TrackClaimingFourGigabytesIsRefused) {
  Fixture f = fixture(2);
  qovtest::put32At(f.file, 44, UINT32_MAX);
  MovieFiles files;
  ZelkMovie* h = files.open(f.file);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZelkOpenTrack(h, 0), nullptr);
  ZelkClose(h);
}

}  // namespace
