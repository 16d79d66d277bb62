// The sound track of a Quintor movie through SFile: track choice and its
// messages, the length from the frame count and period, frame-numbered start
// and end, the last frame delivered whole, reset, a cut file, and tracks
// written by the compressed sound writer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qovutil/sfile.h"
#include "quintor/quint.h"
#include "support/quintor_file.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::QuintFrame;
using qovtest::QuintMovie;
using qovtest::SFilePtr;
using namespace qov::quintor;

// `frames` frames of 100 ms; track `track` holds `perFrame` PCM bytes a frame
// counting up from the frame's number.
QuintMovie movie(uint32_t frames, uint32_t track, uint32_t descriptor, uint32_t perFrame) {
  QuintMovie m;
  m.frameRate = 100;
  m.tracks[track] = descriptor;
  for (uint32_t i = 0; i < frames; ++i) {
    QuintFrame f;
    Bytes pcm(perFrame);
    for (uint32_t k = 0; k < perFrame; ++k)
      pcm[k] = static_cast<unsigned char>(i * 7 + k);
    f.sound[track] = qovtest::pcmChunk(pcm);
    m.frames.push_back(f);
  }
  return m;
}

Bytes allPcm(const QuintMovie& m, uint32_t track) {
  Bytes out;
  for (const QuintFrame& f : m.frames)
    if (f.sound[track]) out.insert(out.end(), f.sound[track]->begin() + 4, f.sound[track]->end());
  return out;
}

std::string lastMessage;
uint8_t keepMessage(const char* text, int32_t code) {
  if (code == 2) lastMessage = text;
  return 0;
}

TEST(SFileQuintor, ReadsTheTrackFrameByFrame) {
  qovtest::TempDir dir;
  const QuintMovie m = movie(10, 2, 11025, 1100);  // 8-bit mono
  const std::string name = dir.file("movie.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(m));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind, static_cast<uint32_t>(SFILE_KIND_QUINTOR));
  EXPECT_STREQ(s->TypeName, "Quintor");
  EXPECT_EQ(s->QuintorTrackMask, 0x2000u << 2);
  EXPECT_EQ(s->SrcRate, 11025u);
  EXPECT_EQ(s->SrcBits, 8u);
  EXPECT_EQ(s->SrcChannels, 1u);
  // 11025 bytes a second for ten frames of 100 ms, low two bits cleared.
  EXPECT_EQ(s->Total, 11024u);
  // The last frame's sound comes whole, whatever the length said.
  const Bytes want = allPcm(m, 2);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {1000, 7, 4096}), want);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {333}), want);

  // Without an extension the reader tries ".qnt".
  SFilePtr plain(SFileOpen(dir.file("movie").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->TypeName, "Quintor");
}

TEST(SFileQuintor, TrackChoiceAndMessages) {
  qovtest::TempDir dir;
  struct Case {
    uint32_t stored;  // the track index that has sound
    uint32_t asked;
    int index;  // -1: refused
    const char* message;
  };
  for (const Case& c :
       {Case{2, 0, 2, ""}, Case{2, 3, 2, ""}, Case{6, 9, 6, ""},
        Case{2, 1, -1, "No sound found in the specified Quintor track."}, Case{6, 7, 6, ""}}) {
    const std::string name = dir.file("t.qnt");
    qovtest::writeFile(name, qovtest::quintorFile(movie(2, c.stored, 22050 | kQuint16Bit, 8)));
    lastMessage.clear();
    SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, c.asked, 0, 0, 0, keepMessage));
    if (c.index < 0) {
      EXPECT_EQ(s, nullptr) << c.asked;
      EXPECT_EQ(lastMessage, c.message);
    } else {
      ASSERT_NE(s, nullptr) << c.asked;
      EXPECT_EQ(s->QuintorTrackMask, 0x2000u << c.index);
      EXPECT_EQ(s->SrcBits, 16u);
    }
  }
  QuintMovie silent = movie(2, 0, 11025, 8);
  silent.tracks[0] = 0;
  const std::string name = dir.file("silent.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(silent));
  lastMessage.clear();
  EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, keepMessage), nullptr);
  EXPECT_EQ(lastMessage, "No sound found in the Quintor file.");
}

TEST(SFileQuintor, FrameNumbersTrimTheSound) {
  qovtest::TempDir dir;
  QuintMovie m = movie(10, 0, 11025, 1100);
  m.frameRate = -10000;  // 100 ms in 10 us units
  const std::string name = dir.file("movie.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(m));
  // Frame 4 starts at 300 ms (3307 bytes in); frame 6 ends at 600 ms.
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, -4, -6, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->InitialSkip, 3307u);
  EXPECT_EQ(s->Total, 3307u);
  const Bytes pcm = allPcm(m, 0);
  const Bytes want(pcm.begin() + 3307, pcm.begin() + 2 * 3307);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {512}), want);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), want);
}

TEST(SFileQuintor, CutMovieEndsTheSoundWithAReadError) {
  qovtest::TempDir dir;
  const QuintMovie m = movie(10, 0, 30000, 3000);  // read through the ring
  Bytes file = qovtest::quintorFile(m);
  file.resize(file.size() - 4000);  // frame 8 is cut
  const std::string name = dir.file("cut.qnt");
  qovtest::writeFile(name, file);
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  const Bytes got = qovtest::readAllSound(s.get(), {4096});
  const Bytes pcm = allPcm(m, 0);
  EXPECT_EQ(got, Bytes(pcm.begin(), pcm.begin() + 8 * 3000));
  EXPECT_EQ(s->ReadError, 1u);
}

// Packets of the compressed sound writer, one a frame, make a compressed track.
TEST(SFileQuintor, CompressedTracksFromTheSoundWriter) {
  qovtest::TempDir dir;
  std::vector<int16_t> tone;
  for (int i = 0; i < 2 * 22050; ++i)
    tone.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.07) + 500 * std::sin(i * 0.9)));
  const Bytes pcm = qovtest::samples16(tone);
  const std::string wav = dir.file("tone.wav");
  qovtest::writeFile(wav, qovtest::canonicalWave(22050, 16, 2, pcm));
  for (uint32_t level : {0u, 104u}) {
    const std::vector<Bytes> packets = qovtest::soundWriterPackets(wav, level, 22050 / 10 * 4, 10);
    QuintMovie m;
    m.frameRate = 100;
    m.tracks[0] = 22050 | kQuintStereo | kQuint16Bit | kQuintCompressed |
                  (level >= 100 ? kQuintZelk | kQuintZelkVariant : 0);
    for (const Bytes& p : packets) {
      QuintFrame f;
      f.sound[0] = p;
      m.frames.push_back(f);
    }
    const std::string name = dir.file("packed.qnt");
    qovtest::writeFile(name, qovtest::quintorFile(m));
    SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(s, nullptr);
    const Bytes got = qovtest::readAllSound(s.get(), {4096});
    if (level == 0) {
      EXPECT_EQ(got, pcm) << "level 0 is lossless";
    } else {
      // Whole blocks: at least the sound, less than a block more.
      EXPECT_GE(got.size(), pcm.size());
      EXPECT_LT(got.size(), pcm.size() + 8192);
    }
    // A reset starts the sound afresh: the first block overlaps nothing.
    SFileReset(s.get());
    EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), got) << "level " << level;
  }
}

// A slide show: frames of 4 s, each holding more sound than two seconds of
// the track (and more than 64 KiB), in every coding. All of it comes out.
TEST(SFileQuintor, LongFramesDeliverAllTheirSound) {
  qovtest::TempDir dir;
  constexpr uint32_t kRate = 10000, kFrames = 3, kPerFrame = 80000;  // 16-bit mono, 4 s
  std::vector<int16_t> tone;
  for (uint32_t i = 0; i < kFrames * kPerFrame / 2; ++i)
    tone.push_back(static_cast<int16_t>(7000 * std::sin(i * 0.05) + 300 * std::sin(i * 1.3)));
  const Bytes pcm = qovtest::samples16(tone);
  const std::string wav = dir.file("tone.wav");
  qovtest::writeFile(wav, qovtest::canonicalWave(kRate, 16, 1, pcm));
  struct Case {
    const char* coding;
    uint32_t level;  // of the compressed sound writer; none for PCM chunks
    uint32_t descriptorBits;
  };
  for (const Case& c :
       {Case{"PCM", 0, 0}, Case{"differential", 0, kQuintCompressed},
        Case{"transform", 104, kQuintCompressed | kQuintZelk | kQuintZelkVariant}}) {
    QuintMovie m;
    m.frameRate = 4000;
    m.tracks[0] = kRate | kQuint16Bit | c.descriptorBits;
    const std::vector<Bytes> packets =
        c.descriptorBits ? qovtest::soundWriterPackets(wav, c.level, kPerFrame, kFrames)
                         : std::vector<Bytes>{};
    for (uint32_t i = 0; i < kFrames; ++i) {
      QuintFrame f;
      f.sound[0] = c.descriptorBits ? packets[i]
                                    : qovtest::pcmChunk(Bytes(pcm.begin() + i * kPerFrame,
                                                              pcm.begin() + (i + 1) * kPerFrame));
      m.frames.push_back(f);
    }
    const std::string name = dir.file("slides.qnt");
    qovtest::writeFile(name, qovtest::quintorFile(m));
    SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_NE(s, nullptr) << c.coding;
    ASSERT_LT(s->BufferSize, kPerFrame) << c.coding;
    // A reset inside the first frame starts its sound again.
    std::vector<unsigned char> part(4096);
    EXPECT_EQ(SFileGet(s.get(), part.data(), 4096), 4096u);
    SFileReset(s.get());
    for (int pass = 0; pass < 2; ++pass) {
      const Bytes got = qovtest::readAllSound(s.get(), {4096, 65536});
      if (c.level < 100) {
        EXPECT_EQ(got.size(), pcm.size()) << c.coding;
        EXPECT_TRUE(got == pcm) << c.coding;
      } else {
        // Whole blocks of every frame: at least the sound, less than a block
        // more a frame.
        EXPECT_GE(got.size(), pcm.size()) << c.coding;
        EXPECT_LT(got.size(), pcm.size() + kFrames * 8192) << c.coding;
      }
      EXPECT_EQ(s->ReadError, 0u) << c.coding;
      SFileReset(s.get());
    }
  }
}

// A differential frame whose absent trees would decode far more sound than a
// frame holds from a few bytes ends the sound with a read error at once.
TEST(SFileQuintor, DifferentialFrameDeclaringTooMuchSoundIsAReadError) {
  qovtest::TempDir dir;
  QuintMovie m;
  m.frameRate = 100;
  m.tracks[0] = 22050 | kQuintCompressed;
  QuintFrame f;
  // Length, a decoded count near 4 GiB, then: samples, mono, 8-bit, no tree.
  f.sound[0] = Bytes{12, 0, 0, 0, 0, 0, 0, 0xF0, 0x01, 0, 0, 0};
  m.frames.push_back(f);
  const std::string name = dir.file("huge.qnt");
  qovtest::writeFile(name, qovtest::quintorFile(m));
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> part(4096);
  EXPECT_EQ(SFileGet(s.get(), part.data(), 4096), 0u);
  EXPECT_EQ(s->ReadError, 1u);
}

}  // namespace
