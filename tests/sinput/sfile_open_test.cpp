// SFileOpen on WAV and raw files: names, chunk walking, refusals, start and
// end trimming, raw descriptions; SFileCommandLine; sound files as graphics
// input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qovutil.h"
#include "sinput/source.h"
#include "support/gfile_test_helpers.h"
#include "support/quintor_file.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;
using qovtest::canonicalWave;
using qovtest::riffWave;
using qovtest::SFilePtr;
using qovtest::waveChunk;
using qovtest::waveFormat;

constexpr const char* kOpenFailed = "Error opening the audio input file.";

class SFileOpenTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    qovtest::writeFile(path, bytes);
    return path;
  }
  SFilePtr open(const std::string& name, int32_t start = 0, int32_t end = 0, uint32_t raw = 0,
                uint64_t skip = 0) {
    qovtest::messages.clear();
    return SFilePtr(SFileOpen(name.c_str(), 0, 0, 0, start, end, 0, raw,
                              static_cast<uint32_t>(skip), static_cast<uint32_t>(skip >> 32),
                              qovtest::recordMessage));
  }
  qovtest::TempDir dir;
};

TEST_F(SFileOpenTest, ANameWithoutExtensionIsTriedAsWav) {
  write("song.wav", canonicalWave(22050, 8, 1, Bytes(100, 128)));
  SFilePtr s = open(dir.file("song"));
  ASSERT_TRUE(s);
  EXPECT_STREQ(s->Name, dir.file("song.wav").c_str());
  EXPECT_STREQ(s->TypeName, "Wave");
  EXPECT_EQ(s->Kind, uint32_t{SFILE_KIND_WAVE});
  EXPECT_EQ(s->BufferSize, 16384u);
  EXPECT_EQ(s->Total, 100u);
  EXPECT_EQ(s->DataStart, 44u);
  // The delivered format is the source's.
  EXPECT_EQ(s->OutRate, 22050u);
  EXPECT_EQ(s->OutBits, 8u);
  EXPECT_EQ(s->OutChannels, 1u);
  EXPECT_EQ(s->OutFrameBytes, 1u);
}

TEST_F(SFileOpenTest, DeliveredFormatTakesOnlyWhatTheConverterMakes) {
  const std::string name = write("f.wav", canonicalWave(22050, 16, 2, Bytes(400)));
  struct Case {
    uint32_t rate, bits, channels;
    uint32_t outRate, outBits, outChannels;
  };
  for (const Case& c : {Case{0, 24, 3, 22050, 16, 2}, Case{8000, 8, 1, 8000, 8, 1},
                        Case{44100, 0, 0, 44100, 16, 2}}) {
    SFilePtr s(SFileOpen(name.c_str(), c.rate, c.bits, c.channels, 0, 0, 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->OutRate, c.outRate);
    EXPECT_EQ(s->OutBits, c.outBits);
    EXPECT_EQ(s->OutChannels, c.outChannels);
    EXPECT_EQ(s->OutFrameBytes, c.outChannels * c.outBits / 8);
  }
}

TEST_F(SFileOpenTest, ChunksAroundTheFormatAreSteppedOver) {
  // Odd-sized chunks before "fmt " and between "fmt " and "data", padded.
  const Bytes data = qovtest::samples16({10, -10, 20});
  const std::string name =
      write("chunks.wav",
            riffWave({waveChunk("JUNK", Bytes(5, 0xAA)), waveChunk("fmt ", waveFormat(8000, 16, 1)),
                      waveChunk("LIST", Bytes(3, 0x55)), waveChunk("data", data)}));
  SFilePtr s = open(name);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, data.size());
  EXPECT_EQ(s->DataStart, 12u + 14 + 24 + 12 + 8);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), data);

  // A longer "fmt " chunk (an extension after the 16 bytes) is stepped over.
  Bytes longFormat = waveFormat(8000, 16, 1);
  longFormat.insert(longFormat.end(), {2, 0, 0x77});
  s = open(write("long.wav", riffWave({waveChunk("fmt ", longFormat), waveChunk("data", data)})));
  ASSERT_TRUE(s);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), data);
}

TEST_F(SFileOpenTest, FilesThatAreNotUsableWavAreRefused) {
  const Bytes fmt = waveChunk("fmt ", waveFormat(8000, 16, 1));
  const Bytes data = waveChunk("data", qovtest::samples16({1, 2}));
  const Bytes riff{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const Bytes onlyFormat = riffWave({fmt});
  struct Case {
    const char* what;
    Bytes file;
  };
  const Case cases[] = {
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"empty", Bytes{}},
      {"header only", riff},
      {"no data chunk", riffWave({fmt})},
      {"no fmt chunk", riffWave({data})},
      {"chunk size past the end before fmt",
       riffWave({waveChunk("JUNK", {}, 0x7FFFFFF0), fmt, data})},
      {"fmt shorter than a format", riffWave({waveChunk("fmt ", Bytes(14)), data})},
      {"cut inside fmt", Bytes(onlyFormat.begin(), onlyFormat.begin() + 30)},
      // Float, 24-bit and many-channel WAV files go on to the media
      // framework's reader (tests/sinput/sfile_directshow_test.cpp).
      {"rate 0", riffWave({waveChunk("fmt ", waveFormat(0, 16, 1)), data})},
  };
  for (const Case& c : cases) {
    SFilePtr s = open(write("bad.wav", c.file));
    EXPECT_FALSE(s) << c.what;
    ASSERT_EQ(qovtest::messages.size(), 1u) << c.what;
    EXPECT_EQ(qovtest::messages[0].text, kOpenFailed);
    EXPECT_EQ(qovtest::messages[0].code, 2);
  }
  EXPECT_FALSE(open(dir.file("missing.wav")));
  // Without a callback nothing is sent.
  qovtest::messages.clear();
  EXPECT_FALSE(SFileOpen(dir.file("missing").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  EXPECT_TRUE(qovtest::messages.empty());
  // A name longer than the record holds is not opened.
  EXPECT_FALSE(open(dir.file(std::string(140, 'n') + ".wav")));
}

TEST_F(SFileOpenTest, AnEmptyDataChunkOpensAtItsEnd) {
  SFilePtr s = open(write("empty.wav", canonicalWave(8000, 16, 1, {})));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, 0u);
  EXPECT_EQ(s->AtEnd, 1u);
  unsigned char out[4];
  EXPECT_EQ(SFileGet(s.get(), out, 4), 0u);
}

TEST_F(SFileOpenTest, ACutFileEndsWithAReadErrorWherePlaceholdersReadToTheEnd) {
  // 5000 bytes of 16-bit mono sound under "data" chunks of various sizes.
  Bytes present;
  for (int i = 0; i < 5000; ++i)
    present.push_back(static_cast<unsigned char>(i * 13));
  const Bytes fmt = waveChunk("fmt ", waveFormat(8000, 16, 1));
  struct Case {
    uint32_t declared;
    uint64_t total;  // what the file holds of it
    uint32_t readError;
  };
  const Case cases[] = {
      {100000, 5000, 1},  // cut: what is there, then the error
      {0x80000000u, 5000, 1}, {5001, 5000, 1},
      {5000, 5000, 0},  // whole
      {3000, 3000, 0},  // more chunks may follow the sound
      {0, 5000, 0},     // placeholders: to the end of the file
      {0xFFFFFFFFu, 5000, 0}, {0xFFFFFFFFu - 36, 5000, 0},
      {0x7FFFFFFFu, 5000, 0}, {0x7FFFF000u, 5000, 0},
  };
  for (const Case& c : cases) {
    Bytes file = riffWave({fmt});
    const Bytes head = waveChunk("data", {}, c.declared);
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), present.begin(), present.end());
    SFilePtr s = open(write("cut.wav", file));
    ASSERT_TRUE(s) << c.declared;
    EXPECT_EQ(s->Total, c.total) << c.declared;
    const Bytes got = qovtest::readAllSound(s.get(), {4096});
    EXPECT_EQ(got, Bytes(present.begin(), present.begin() + static_cast<long>(c.total)));
    EXPECT_EQ(got.size() / 2, c.total / 2) << "sample frames for " << c.declared;
    EXPECT_EQ(s->ReadError, c.readError) << c.declared;
  }
  // An end before the cut asks for sound that is there.
  Bytes file = riffWave({fmt, waveChunk("data", {}, 100000)});
  file.insert(file.end(), present.begin(), present.end());
  SFilePtr s = open(write("cut.wav", file), 0, 100);
  ASSERT_TRUE(s);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}).size(), 1600u);
  EXPECT_EQ(s->ReadError, 0u);
}

TEST_F(SFileOpenTest, StartAndEndTrimTheSound) {
  // Three and a half seconds of 44100 Hz 16-bit stereo: 176400 bytes a second.
  const std::string name = write("long.wav", canonicalWave(44100, 16, 2, Bytes(617400)));
  struct Case {
    int32_t start, end;
    uint64_t total, dataStart;
  };
  const Case cases[] = {
      {1000, 3000, 352800, 44 + 176400},
      {-1000, -3000, 352800, 44 + 176400},  // no frame rate: milliseconds
      {0, 500, 88200, 44},
      {3000, 0, 88200, 44 + 529200},
      {3000, 1000, 88200, 44 + 529200},  // an end before the start is no end
      {4000, 5000, 617400, 44},          // a start past the end changes nothing
      {3, 0, 617400 - 528, 44 + 528},    // whole frames: 529.2 bytes -> 528
  };
  for (const Case& c : cases) {
    SFilePtr s = open(name, c.start, c.end);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Total, c.total) << c.start << " " << c.end;
    EXPECT_EQ(s->DataStart, c.dataStart) << c.start << " " << c.end;
  }
}

TEST(SFileTimeValues, FrameNumbersBecomeMilliseconds) {
  // Frame periods in 1/100 ms: 10000 is a movie of 100 ms frames, 3333 one of
  // 33.33 ms frames; 0 is a source without a frame rate.
  struct Case {
    int32_t value;
    uint32_t period;
    uint32_t startMs, endMs;
  };
  const Case cases[] = {
      {-11, 10000, 1000, 1100},  // frame 11 starts at 1 s and ends at 1.1 s
      {-4, 3333, 99, 133},
      {-1, 3333, 0, 33},
      {-250, 0, 250, 250},  // no frame rate: milliseconds by magnitude
      {250, 3333, 250, 250},
      {0, 3333, 0, 0},
      {INT32_MIN, 0, 2147483648u, 2147483648u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qov::sinput::startMilliseconds(c.value, c.period), c.startMs) << c.value;
    EXPECT_EQ(qov::sinput::endMilliseconds(c.value, c.period), c.endMs) << c.value;
  }
}

TEST_F(SFileOpenTest, TrimmedSoundReadsFromItsStartAgainAfterReset) {
  Bytes data;
  for (int i = 0; i < 8000; ++i)
    data.push_back(static_cast<unsigned char>(i * 7));
  SFilePtr s = open(write("t.wav", canonicalWave(8000, 8, 1, data)), 250, 500);
  ASSERT_TRUE(s);
  const Bytes expected(data.begin() + 2000, data.begin() + 4000);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {333}), expected);
  SFileReset(s.get());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), expected);
}

TEST_F(SFileOpenTest, RawFilesAreReadFromTheirDescription) {
  Bytes file(44, 0xEE);  // a header to skip
  const Bytes sound = qovtest::samples16({1, -1, 2, -2, 3, -3});
  file.insert(file.end(), sound.begin(), sound.end());
  const std::string name = write("pcm.bin", file);

  SFilePtr s = open(name, 0, 0, 22050 * 8 + 3, 44);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SrcRate, 22050u);
  EXPECT_EQ(s->SrcBits, 16u);
  EXPECT_EQ(s->SrcChannels, 2u);
  EXPECT_EQ(s->DataStart, 44u);
  EXPECT_EQ(s->Total, sound.size());
  EXPECT_EQ(qovtest::readAllSound(s.get(), {4096}), sound);

  struct Case {
    uint32_t raw;
    uint64_t skip;
    uint32_t rate, bits, channels;
    uint64_t dataStart, total;
  };
  const Case cases[] = {
      {11025 * 8 + 0, 0, 11025, 8, 1, 0, file.size()},
      {11025 * 8 + 1, 0, 11025, 8, 2, 0, file.size()},
      {11025 * 8 + 4, 0, 11025, 8, 1, 0, file.size()},               // 4 is ignored
      {8000 * 8 + 2, file.size(), 8000, 16, 1, file.size() - 1, 1},  // clamped to the last byte
      {8000 * 8 + 2, uint64_t{1} << 40, 8000, 16, 1, file.size() - 1, 1},
  };
  for (const Case& c : cases) {
    s = open(name, 0, 0, c.raw, c.skip);
    ASSERT_TRUE(s) << c.raw;
    EXPECT_EQ(s->SrcRate, c.rate);
    EXPECT_EQ(s->SrcBits, c.bits);
    EXPECT_EQ(s->SrcChannels, c.channels);
    EXPECT_EQ(s->DataStart, c.dataStart);
    EXPECT_EQ(s->Total, c.total);
  }
  // A description without a rate is refused.
  EXPECT_FALSE(open(name, 0, 0, 3));
  // A raw word reads even a WAV file as headerless sound.
  s = open(write("w.wav", canonicalWave(8000, 8, 1, Bytes(10, 128))), 0, 0, 8000 * 8);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, 54u);
}

TEST_F(SFileOpenTest, ARawWordWithoutARateFailsWhateverTheFileHolds) {
  qovtest::QuintMovie movie;
  movie.frameRate = 100;
  movie.tracks[0] = 11025;
  for (int i = 0; i < 2; ++i) {
    qovtest::QuintFrame f;
    f.sound[0] = qovtest::pcmChunk(Bytes(1100, 128));
    movie.frames.push_back(f);
  }
  const std::string quintor = write("movie.qnt", qovtest::quintorFile(movie));
  const std::string wave = write("w0.wav", canonicalWave(8000, 8, 1, Bytes(10, 128)));
  const std::string pcm = write("pcm.bin", Bytes(64, 128));
  write("one.lst", Bytes{'w', '0', '.', 'w', 'a', 'v', '\n'});
  for (const std::string& name :
       {quintor, dir.file("movie"), wave, pcm, dir.file("one.lst"), dir.file("w?.wav")}) {
    // Rate 0 with each of the flags: nothing to play the bytes at.
    for (uint32_t raw : {1u, 2u, 3u, 4u, 7u}) {
      EXPECT_FALSE(open(name, 0, 0, raw)) << name << " " << raw;
      ASSERT_EQ(qovtest::messages.size(), 1u) << name << " " << raw;
      EXPECT_EQ(qovtest::messages[0].text, kOpenFailed);
    }
    // A word with a rate reads the same files.
    EXPECT_TRUE(open(name, 0, 0, 8000 * 8)) << name;
  }
}

TEST(SFileCommandLineTest, TakesTheSoundSwitches) {
  struct Case {
    const char* line;
    uint32_t rate, bits, channels;
    int32_t start, end;
    uint32_t track, raw, rawSkip;
    const char* left;
  };
  const Case cases[] = {
      {"", 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"/R22050 /C1 /B8 /T2", 22050, 8, 1, 0, 0, 2, 0, 0, "   "},
      {"/Y3 /K44", 0, 0, 0, 0, 0, 0, 88202, 44, " "},
      {"/Y0 /K44", 0, 0, 0, 0, 0, 0, 0, 0, " /K44"},
      {"/S-10 /E-20", 0, 0, 0, -10, -20, 0, 0, 0, " "},
      {"/y3", 0, 0, 0, 0, 0, 0, 88202, 0, ""},
      {"/Y4 /D22050", 0, 0, 0, 0, 0, 0, 176403, 0, " "},
      {"/Y352803", 0, 0, 0, 0, 0, 0, 352803, 0, ""},
      {"/Y4 /D44100", 0, 0, 0, 0, 0, 0, 352803, 0, " "},
      {"/Y5", 0, 0, 0, 0, 0, 0, 4 + 11025 * 8, 0, ""},
      {"/Y9 /D8000 /K3", 0, 0, 0, 0, 0, 0, 9, 0, " /D8000 /K3"},
      {"/S5 /S7", 0, 0, 0, 5, 0, 0, 0, 0, " /S7"},  // the first occurrence only
  };
  for (const Case& c : cases) {
    char line[64];
    std::strcpy(line, c.line);
    uint32_t rate = 9, bits = 9, channels = 9, track = 9, raw = 9, rawSkip = 9;
    int32_t start = 9, end = 9;
    SFileCommandLine(line, &rate, &bits, &channels, &start, &end, &track, &raw, &rawSkip);
    EXPECT_EQ(rate, c.rate) << c.line;
    EXPECT_EQ(bits, c.bits) << c.line;
    EXPECT_EQ(channels, c.channels) << c.line;
    EXPECT_EQ(start, c.start) << c.line;
    EXPECT_EQ(end, c.end) << c.line;
    EXPECT_EQ(track, c.track) << c.line;
    EXPECT_EQ(raw, c.raw) << c.line;
    EXPECT_EQ(rawSkip, c.rawSkip) << c.line;
    EXPECT_STREQ(line, c.left) << c.line;
  }
  // A missing place leaves its switch in the line.
  char line[] = "/R8000 /B16";
  uint32_t bits = 0;
  SFileCommandLine(line, nullptr, &bits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bits, 16u);
  EXPECT_STREQ(line, "/R8000 ");
}

TEST_F(SFileOpenTest, SoundFilesOpenAsPicturesOfSilence) {
  // 1.5 s of 8000 Hz 16-bit mono: 24000 bytes, 22 frames at 15 per second, and one more.
  const std::string name = write("voice.wav", canonicalWave(8000, 16, 1, Bytes(24000)));
  qovtest::GFilePtr g(GFileOpen(dir.file("voice").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 256, 0, 0, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kind, uint32_t{GFILE_KIND_SOUND});
  EXPECT_STREQ(g->TypeName, "Sound-only");
  EXPECT_STREQ(g->Name, name.c_str());
  EXPECT_EQ(g->AllFrames, 23u);
  EXPECT_EQ(g->SourceWidth, 4u);
  EXPECT_EQ(g->SourceHeight, 4u);
  EXPECT_EQ(g->HasSound, 1u);
  ASSERT_NE(GFileGet(g.get(), 0, 0, 0, 100, 1.0f, 0), 0u);
  for (uint32_t pixel = 0; pixel < 16; ++pixel)
    for (uint32_t colour = 0; colour < 3; ++colour)
      ASSERT_EQ(g->OutBuffer[pixel * 4 + colour], 0u) << pixel;
}

}  // namespace
