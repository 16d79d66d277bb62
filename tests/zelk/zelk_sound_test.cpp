// Zelk sound tracks: opening a track from its table entries, and the sound
// of every frame as the Zelk audio decoder gives it for the encoder's
// packets, in both codings, mono and stereo, 16 and 8 bits, in memory mode
// and through the ring, and again after a seek to frame 1.
#include <gtest/gtest.h>

#include "zelk_test_helpers.h"

namespace {

using namespace qov::zelk;
using namespace zelktest;
using qovtest::eightBit;

struct SoundCase {
  uint32_t rate, channels;
  bool cosine, eight;
  uint32_t fps;  // 100: the movie is read whole
};

class ZelkSound : public testing::TestWithParam<SoundCase> {};

// Reads every frame's sound of `track` twice over (the second time after a
// seek to frame 1) and compares it with what the decoder gave the writer.
void expectSound(ZelkMovie* h, uint32_t track, const qovtest::ZelkSound& s, bool eight) {
  ZelkTrack* t = ZelkOpenTrack(h, track);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> dest(t->LargestBytes + 64, 0xAB);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t f = 0; f < h->FrameCount; ++f) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " frame " << f + 1);
      ASSERT_EQ(ZelkDecodeFrame(h), 0u);
      const uint32_t n = ZelkGetTrackData(t, dest.data());
      ASSERT_LE(n, t->LargestBytes);
      const Bytes want = eight ? eightBit(s.decoded[f]) : s.decoded[f];
      ASSERT_EQ(Bytes(dest.begin(), dest.begin() + n), want);
      EXPECT_EQ(dest[t->LargestBytes], 0xAB);
      if (f + 1 < h->FrameCount) ZelkNextFrame(h);
    }
    ZelkGoto(h, 1, 1);
  }
  ZelkCloseTrack(t);
}

TEST_P(ZelkSound, TrackSoundIsTheDecodersOutput) {
  const SoundCase& c = GetParam();
  const uint32_t frames = 24;
  const std::vector<int16_t> pcm = qovtest::zelkTone(c.rate * frames / 48, c.channels);
  const qovtest::ZelkSound s = qovtest::zelkSoundTrack(pcm, c.rate, c.channels, c.cosine, frames);
  // Two tracks: a quiet first one in the other coding, and the one under test.
  const qovtest::ZelkSound other = qovtest::zelkSoundTrack(qovtest::zelkTone(8000 * frames / 48, 1),
                                                           8000, 1, !c.cosine, frames, 50);
  qovtest::ZelkMovie m = plainMovie(frames, 5000, 6);
  m.rateNumerator = c.fps;
  m.tracks = {other.entry, s.entry};
  if (c.eight) m.tracks[1].tableB &= ~kZelkTrack16Bit;
  for (uint32_t f = 0; f < frames; ++f)
    m.frames[f].packets = {other.packets[f], s.packets[f]};
  // Some frames have no complete block: their packets are empty.
  EXPECT_TRUE(s.packets[0].empty() || s.packets[1].empty() || s.packets[2].empty());
  MovieFiles files;
  const std::string path = files.write(qovtest::zelkFile(m));
  for (uint32_t flags : {kZelkSoundByName, kZelkGraphicsByName}) {
    ZelkMovie* h = ZelkOpen(path.c_str(), flags);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ((h->Flags & kZelkMemoryMode) != 0, c.fps == 100);
    if (flags == kZelkSoundByName) h->VideoDecodingOn = 0;
    expectSound(h, 1, s, c.eight);
    expectSound(h, 0, other, false);
    ZelkClose(h);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, ZelkSound,
    testing::Values(SoundCase{22050, 1, false, false, 12}, SoundCase{22050, 2, true, false, 12},
                    SoundCase{44100, 2, false, false, 100}, SoundCase{11025, 1, true, false, 100},
                    SoundCase{16000, 2, false, true, 12}, SoundCase{8000, 1, true, true, 100}));

TEST(ZelkTracks, OpenFromTableEntries) {
  struct Case {
    uint32_t tableA, tableB;
    bool opens;
    uint32_t rate = 0, bits = 0, channels = 0, largest = 0, variant = 0;
  } cases[] = {
      {1001, 44100 | kZelkTrackVariant | kZelkTrackStereo, true, 44100, 8, 2, 502, 1},
      {4000, 22050 | kZelkTrackBit31 | kZelkTrack16Bit, true, 22050, 16, 1, 4000, 0},
      {4002, 22050 | kZelkTrackBit31 | kZelkTrackVariant | kZelkTrack16Bit, true, 22050, 16, 1,
       4004, 0},
      {4000, 22050 | kZelkTrack16Bit | kZelkTrackStereo, false},  // neither bit 31 nor 28
      {4000, kZelkTrackBit31, false},                             // rate 0
      {UINT32_MAX, 22050 | kZelkTrackBit31, false},               // 2^32 bytes a frame
      {kZelkMaxFrameSound + 1, 22050 | kZelkTrackBit31, false},
      {kZelkMaxFrameSound, 65535 | kZelkTrackBit31, true, 65535, 8, 1, kZelkMaxFrameSound / 2, 0},
  };
  MovieFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tableA << " " << std::hex << c.tableB);
    qovtest::ZelkMovie m = plainMovie(2, 10);
    m.tracks = {{c.tableA, c.tableB, 5}};
    ZelkMovie* h = files.open(qovtest::zelkFile(m));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ZelkOpenTrack(h, 1), nullptr);
    ZelkTrack* t = ZelkOpenTrack(h, 0);
    EXPECT_EQ(t != nullptr, c.opens);
    if (t) {
      EXPECT_EQ(t->Rate, c.rate);
      EXPECT_EQ(t->Bits, c.bits);
      EXPECT_EQ(t->Channels, c.channels);
      EXPECT_EQ(t->LargestBytes, c.largest);
      EXPECT_EQ(t->Variant, c.variant);
      EXPECT_EQ(t->Index, 0u);
      // Frames whose packet is empty deliver nothing.
      std::vector<uint8_t> dest(t->LargestBytes);
      EXPECT_EQ(ZelkGetTrackData(t, dest.data()), 0u);
    }
    ZelkCloseTrack(t);
    ZelkClose(h);
  }
}

// A packet whose decoded count claims more than table A allows delivers no
// more than the track's largest byte count.
TEST(ZelkTracks, DecodedCountIsCutToTheLargest) {
  const std::vector<int16_t> pcm = qovtest::zelkTone(22050, 1);
  qovtest::ZelkSound s = qovtest::zelkSoundTrack(pcm, 22050, 1, false, 1);
  ASSERT_GT(s.entry.tableA, 1000u);
  qovtest::ZelkMovie m = plainMovie(1, 10);
  m.tracks = {{1000, s.entry.tableB, 0}};
  qovtest::put32At(s.packets[0], 0, UINT32_MAX);
  m.frames[0].packets = {s.packets[0]};
  MovieFiles files;
  ZelkMovie* h = files.open(qovtest::zelkFile(m));
  ASSERT_NE(h, nullptr);
  ZelkTrack* t = ZelkOpenTrack(h, 0);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> dest(t->LargestBytes);
  EXPECT_EQ(ZelkGetTrackData(t, dest.data()), 1000u);
  EXPECT_EQ(Bytes(dest.begin(), dest.end()),
            Bytes(s.decoded[0].begin(), s.decoded[0].begin() + 1000));
  ZelkCloseTrack(t);
  ZelkClose(h);
}

}  // namespace
