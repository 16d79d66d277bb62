// The sound tracks of a Zelk movie through SFile: tracks by 0-based index in
// both codings, mono and stereo, 16 and 8 bits, equal to what the Zelk audio
// decoder gives for the encoder's packets, again after SFileReset; the length
// from the frame count and rate, frame-numbered start and end, the last
// frame's sound delivered whole, the buffer size, a movie without the track,
// and a cut movie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qovutil/sfile.h"
#include "support/gfile_test_helpers.h"
#include "support/pe_writer.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/zelk_movies.h"
#include "zelk/zelk.h"

namespace {

using qovtest::Bytes;
using qovtest::eightBit;
using qovtest::SFilePtr;
using namespace qov::zelk;

struct TrackCase {
  uint32_t rate, channels;
  bool cosine, eight;
};

class SFileZelkTracks : public testing::TestWithParam<TrackCase> {};

TEST_P(SFileZelkTracks, SoundIsTheDecodersOutput) {
  const TrackCase& c = GetParam();
  const uint32_t frames = 12;  // 0.8 s at 15 frames a second
  qovtest::ZelkSound sound = qovtest::zelkToneTrack(c.rate, c.channels, c.cosine, frames, 0.8);
  if (c.eight) sound.entry.tableB &= ~kZelkTrack16Bit;
  // The track under test is the second; the first is in the other coding.
  const qovtest::ZelkSound other = qovtest::zelkToneTrack(8000, 1, !c.cosine, frames, 0.8);
  qovtest::TempDir dir;
  const std::string name = dir.file("movie.zlk");
  qovtest::writeFile(name, qovtest::zelkFile(qovtest::zelkMovieWithSound(frames, {other, sound})));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 1, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind, static_cast<uint32_t>(SFILE_KIND_ZELK));
  EXPECT_STREQ(s->TypeName, "Zelk");
  EXPECT_EQ(s->SrcRate, c.rate);
  EXPECT_EQ(s->SrcChannels, c.channels);
  EXPECT_EQ(s->SrcBits, c.eight ? 8u : 16u);
  // Bytes of 12 frames of 6666 hundredths of a millisecond, low two bits
  // cleared.
  EXPECT_EQ(s->Total, (uint64_t{s->SrcFrameBytes} * c.rate * 12 * 6666 / 100000) & ~uint64_t{3});
  const auto* h = static_cast<const ZelkMovie*>(s->ZelkHandle);
  EXPECT_EQ(h->VideoDecodingOn, 0u);
  // The buffer holds the largest frame's sound, behind a part of a frame.
  const uint32_t largest = (sound.entry.tableA + 3) / 4 * 4 / (c.eight ? 2 : 1);
  EXPECT_EQ(s->BufferSize, largest + s->SrcFrameBytes);
  const Bytes decoded = qovtest::zelkDecodedSound(sound);
  const Bytes want = c.eight ? eightBit(decoded) : decoded;
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096, 7, 1000}), want);
  EXPECT_EQ(s->ReadError, 0u);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {333}), want);

  // Track 0 is the first track.
  SFilePtr first(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qovtest::readAllSound(first.get(), {4096}), qovtest::zelkDecodedSound(other));
}

INSTANTIATE_TEST_SUITE_P(Codings, SFileZelkTracks,
                         testing::Values(TrackCase{22050, 1, true, false},
                                         TrackCase{44100, 2, false, false},
                                         TrackCase{11025, 2, true, true},
                                         TrackCase{16000, 1, false, true}),
                         [](const auto& info) {
                           const TrackCase& c = info.param;
                           return std::to_string(c.rate) + (c.channels == 2 ? "Stereo" : "Mono") +
                                  (c.cosine ? "Cosine" : "Fourier") + (c.eight ? "8" : "16");
                         });

// Frame numbers trim the sound: at 10 frames a second, frame 4 starts at
// 300 ms and frame 6 ends at 600 ms.
TEST(SFileZelk, FrameNumbersTrimTheSound) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(8000, 1, true, 10, 1.0);
  qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(10, {sound}, 4);
  m.rateNumerator = 10;
  const std::string name = dir.file("movie.zlk");
  qovtest::writeFile(name, qovtest::zelkFile(m));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, -4, -6, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->InitialSkip, 4800u);
  EXPECT_EQ(s->Total, 4800u);
  const Bytes all = qovtest::zelkDecodedSound(sound);
  const Bytes want(all.begin() + 4800, all.begin() + 9600);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {512}), want);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), want);
  // Milliseconds too.
  SFilePtr ms(SFileOpen(name.c_str(), 0, 0, 0, 300, 600, 0, 0, 0, 0, nullptr));
  ASSERT_NE(ms, nullptr);
  EXPECT_EQ(qovtest::readAllSound(ms.get(), {4096}), want);
}

// The length says 10 frames at 15 a second, 2/3 s, but the sound runs on to
// 0.7 s in the last frame: that frame comes whole before the end.
// The sound input never decodes pictures, so a movie gets no planes however
// large a picture its header declares (a small file may declare hundreds
// of megabytes of them).
TEST(SFileZelk, SoundOpensMakeNoPlanes) {
  qovtest::ZelkSound sound = qovtest::zelkToneTrack(8000, 1, true, 3, 0.2);
  qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(3, {sound});
  m.width = 16000;
  m.height = 16000;
  qovtest::TempDir dir;
  const std::string name = dir.file("movie.zlk");
  qovtest::writeFile(name, qovtest::zelkFile(m));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(static_cast<const ZelkMovie*>(s->ZelkHandle)->FrameBuffers, nullptr);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), qovtest::zelkDecodedSound(sound));
}

TEST(SFileZelk, LastFrameIsDeliveredWhole) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(11025, 1, false, 10, 0.7);
  const std::string name = dir.file("movie.zlk");
  qovtest::writeFile(name, qovtest::zelkFile(qovtest::zelkMovieWithSound(10, {sound})));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  // The period is 6666 hundredths of a millisecond: 14698 bytes, low bits cleared.
  EXPECT_EQ(s->Total, 14696u);
  const Bytes all = qovtest::zelkDecodedSound(sound);
  ASSERT_LT(s->Total, all.size());
  ASSERT_GT(s->Total, all.size() - sound.decoded.back().size());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), all);
}

// A packet whose decoded count is not a whole number of sample frames
// leaves half a frame in the read buffer, and the next frame brings the
// largest sound a frame has: it fits behind it.
TEST(SFileZelk, PartFramesLeftInTheBufferFit) {
  qovtest::TempDir dir;
  qovtest::ZelkSound sound = qovtest::zelkToneTrack(22050, 2, true, 8, 8 / 15.0);
  size_t k = 0;
  while (k + 1 < sound.decoded.size() &&
         (sound.decoded[k].empty() || sound.decoded[k + 1].size() != sound.entry.tableA))
    ++k;
  ASSERT_LT(k + 1, sound.decoded.size());
  const uint32_t count = qovtest::getLe32(sound.packets[k], 0) - 2;
  qovtest::putLe32(sound.packets[k], 0, count);
  sound.decoded[k].resize(count);
  const std::string name = dir.file("movie.zlk");
  qovtest::writeFile(name, qovtest::zelkFile(qovtest::zelkMovieWithSound(8, {sound})));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  const Bytes all = qovtest::zelkDecodedSound(sound);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {65536}), Bytes(all.begin(), all.end() - 2));
}

TEST(SFileZelk, MoviesWithoutTheTrackAreRefused) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(8000, 1, true, 3, 0.2);
  qovtest::ZelkSound unreadable = sound;
  unreadable.entry.tableB &= ~(kZelkTrackBit31 | kZelkTrackVariant);
  struct Case {
    const char* what;
    std::vector<qovtest::ZelkSound> tracks;
    uint32_t asked;
  };
  for (const Case& c : {Case{"no tracks", {}, 0}, Case{"index past the tracks", {sound}, 1},
                        Case{"track that cannot be read", {unreadable}, 0}}) {
    const std::string name = dir.file("t.zlk");
    qovtest::writeFile(name, qovtest::zelkFile(qovtest::zelkMovieWithSound(3, c.tracks)));
    qovtest::messages.clear();
    EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, c.asked, 0, 0, 0, qovtest::recordMessage),
              nullptr)
        << c.what;
    ASSERT_EQ(qovtest::messages.size(), 1u) << c.what;
    EXPECT_EQ(qovtest::messages[0].text, "No sound found in the Zelk file.") << c.what;
    EXPECT_EQ(qovtest::messages[0].code, 2) << c.what;
  }
}

// A movie cut inside frame 30 (read through the ring, not in memory): the
// sound ends after frame 29, with the read error set.
TEST(SFileZelk, CutMovieEndsTheSoundWithAReadError) {
  qovtest::TempDir dir;
  const qovtest::ZelkSound sound = qovtest::zelkToneTrack(22050, 2, true, 40, 40 / 15.0);
  qovtest::ZelkMovie m = qovtest::zelkMovieWithSound(40, {sound});
  for (qovtest::ZelkFrame& f : m.frames)
    f.video.resize(20000);  // frames of more than a fill step each
  Bytes file = qovtest::zelkFile(m);
  file.resize(qovtest::zelkFrameOffset(file, m, 30) + 100);
  const std::string name = dir.file("cut.zlk");
  qovtest::writeFile(name, file);
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  const auto* h = static_cast<const ZelkMovie*>(s->ZelkHandle);
  EXPECT_EQ(h->Flags & kZelkMemoryMode, 0u);
  const Bytes got = qovtest::readAllSound(s.get(), {4096});
  Bytes want;
  for (uint32_t f = 0; f < 29; ++f)
    want.insert(want.end(), sound.decoded[f].begin(), sound.decoded[f].end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(s->ReadError, 1u);
}

}  // namespace
