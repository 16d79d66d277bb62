// SFileGet's conversion: delivered bytes against a plain reference of the
// integer arithmetic, on WAV files that sox writes; and the small cases where
// one rounding or one frame decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/gfile_test_helpers.h"
#include "support/sfile_test_helpers.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::Bytes;

using qovtest::SFilePtr;

struct Format {
  uint32_t rate, bits, channels;
};

struct Frame {
  int64_t left, right;
};

// The sample frames of a PCM WAV file, as signed 16-bit values (mono: right =
// left). Found by walking the chunks independently of the library.
std::vector<Frame> framesOf(const Bytes& file, Format f) {
  auto le32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
  };
  size_t at = 12;
  while (std::string(file.begin() + at, file.begin() + at + 4) != "data")
    at += 8 + ((le32(at + 4) + 1) & ~1u);
  const size_t size = le32(at + 4);
  const uint8_t* p = file.data() + at + 8;
  const size_t frameBytes = f.bits / 8 * f.channels;
  std::vector<Frame> frames;
  auto sample = [&](const uint8_t* q) -> int64_t {
    return f.bits == 16 ? int16_t(uint16_t(q[0] | q[1] << 8)) : (int64_t(q[0]) - 128) * 256;
  };
  for (size_t i = 0; i + frameBytes <= size; i += frameBytes) {
    const int64_t l = sample(p + i);
    frames.push_back({l, f.channels == 2 ? sample(p + i + f.bits / 8) : l});
  }
  return frames;
}

// What the conversion delivers for the whole source, written out one output
// frame at a time with the counts as plain 64-bit numbers.
Bytes reference(const std::vector<Frame>& src, uint32_t srcRate, Format out) {
  Bytes bytes;
  size_t pos = 0;
  uint64_t m = 0, n = 0;
  bool atEnd = src.empty();
  auto read = [&] {
    const Frame f = src[pos++];
    ++m;
    atEnd = pos == src.size();
    return f;
  };
  auto target = [&] { return uint64_t(out.rate) * m / srcRate; };
  auto store = [&](int64_t v) {
    if (out.bits == 16) {
      bytes.push_back(uint8_t(v & 0xFF));
      bytes.push_back(uint8_t((v >> 8) & 0xFF));
    } else {
      bytes.push_back(uint8_t(v / 256 + 128));
    }
  };
  Frame next{}, acc{}, step{};
  if (out.rate > srcRate && !atEnd) {
    next = read();
    --m;  // the priming read is not counted
  }
  while (!atEnd) {
    ++n;
    Frame f{};
    if (out.rate == srcRate) {
      f = read();
    } else if (out.rate < srcRate) {
      Frame sum{};
      int64_t count = 0;
      do {
        const Frame g = read();
        sum.left += g.left;
        sum.right += g.right;
        ++count;
      } while (!atEnd && target() < n);
      f = {sum.left / count, sum.right / count};
    } else if (target() > n) {
      acc.left += step.left;
      acc.right += step.right;
      f = {acc.left / 1024, acc.right / 1024};
    } else {
      f = next;
      acc = {f.left * 1024, f.right * 1024};
      next = read();
      if (const int64_t d = int64_t(target() - n))
        step = {(next.left - f.left) * 1024 / d, (next.right - f.right) * 1024 / d};
    }
    if (out.channels == 1) {
      store(f.left != f.right ? (f.left + f.right) / 2 : f.left);
    } else {
      store(f.left);
      store(f.right);
    }
  }
  return bytes;
}

struct ConversionCase {
  Format source;
  Format delivered;
};

class SFileConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(SFileConversion, MatchesTheIntegerReference) {
  const ConversionCase c = GetParam();
  qovtest::TempDir dir;
  const std::string name = dir.file("in.wav");
  // Two different tones so that stereo channels differ; 0.2 s at most keeps
  // the files small.
  const std::string tones = c.source.channels == 2 ? "sine 300 square 1230" : "sine 300";
  ASSERT_EQ(qovtest::runCommand("sox -V1 -n -r " + std::to_string(c.source.rate) + " -b " +
                                std::to_string(c.source.bits) + " -c " +
                                std::to_string(c.source.channels) + " " +
                                qovtest::shellQuoted(name) + " synth 0.2 " + tones + " gain -2"),
            0);
  const std::vector<Frame> src = framesOf(qovtest::readFile(name), c.source);
  ASSERT_GT(src.size(), 100u);

  SFilePtr s(SFileOpen(name.c_str(), c.delivered.rate, c.delivered.bits, c.delivered.channels, 0, 0,
                       0, 0, 0, 0, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SrcRate, c.source.rate);
  EXPECT_EQ(s->SrcBits, c.source.bits);
  EXPECT_EQ(s->SrcChannels, c.source.channels);
  const Bytes expected = reference(src, c.source.rate, c.delivered);
  // Odd block sizes cut frames of the rate converter across calls.
  EXPECT_EQ(qovtest::readAllSound(s.get(), {1000, 7, 4096, 2}), expected);
  EXPECT_EQ(s->OutCount * s->OutFrameBytes, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, SFileConversion,
                         testing::Values(ConversionCase{{22050, 16, 2}, {44100, 16, 2}},
                                         ConversionCase{{44100, 16, 2}, {22050, 16, 2}},
                                         ConversionCase{{44100, 16, 2}, {32000, 16, 1}},
                                         ConversionCase{{8000, 8, 1}, {44100, 16, 2}},
                                         ConversionCase{{11025, 16, 1}, {8000, 8, 1}},
                                         ConversionCase{{44100, 16, 1}, {44100, 16, 2}},
                                         ConversionCase{{44100, 16, 2}, {44100, 16, 1}},
                                         ConversionCase{{22050, 8, 2}, {22050, 16, 2}},
                                         ConversionCase{{22050, 16, 2}, {22050, 8, 2}},
                                         ConversionCase{{48000, 8, 2}, {11025, 8, 1}},
                                         ConversionCase{{11025, 8, 2}, {48000, 8, 1}}));

// Small hand-made sources where one rounding decides.
class SFileEdges : public testing::Test {
 protected:
  SFilePtr open(const Bytes& file, Format out) {
    const std::string name = dir.file("edge.wav");
    qovtest::writeFile(name, file);
    return SFilePtr(
        SFileOpen(name.c_str(), out.rate, out.bits, out.channels, 0, 0, 0, 0, 0, 0, nullptr));
  }
  qovtest::TempDir dir;
};

TEST_F(SFileEdges, SampleSizeAndChannelRounding) {
  // 16-bit to 8-bit truncates toward zero; the mono mean too.
  SFilePtr s = open(
      qovtest::canonicalWave(8000, 16, 2, qovtest::samples16({-200, 32767, -32768, 255, -3, 0})),
      {0, 8, 0});
  ASSERT_TRUE(s);
  unsigned char out[6];
  ASSERT_EQ(SFileGet(s.get(), out, 6), 6u);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{128, 255, 0, 128, 128, 128}));

  s = open(qovtest::canonicalWave(8000, 16, 2, qovtest::samples16({-3, 0, 7, 8})), {0, 0, 1});
  ASSERT_TRUE(s);
  int16_t mono[2];
  ASSERT_EQ(SFileGet(s.get(), mono, 4), 4u);
  EXPECT_EQ(mono[0], -1);  // not -2
  EXPECT_EQ(mono[1], 7);
}

TEST_F(SFileEdges, WholeFramesOnly) {
  // A request of 7 bytes with 16-bit stereo output is one frame.
  SFilePtr s = open(qovtest::canonicalWave(8000, 16, 2, qovtest::samples16({1, 2, 3, 4})), {});
  ASSERT_TRUE(s);
  unsigned char out[8];
  EXPECT_EQ(SFileGet(s.get(), out, 7), 4u);
  EXPECT_EQ(SFileGet(s.get(), out, 3), 0u);
  EXPECT_EQ(s->AtEnd, 0u);

  // Three bytes of 16-bit mono: one frame, and the odd byte is dropped.
  s = open(qovtest::canonicalWave(8000, 16, 1, {0x34, 0x12, 0x99}), {});
  ASSERT_TRUE(s);
  EXPECT_EQ(SFileGet(s.get(), out, 8), 2u);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(s->AtEnd, 1u);

  // A single byte of 16-bit sound holds no frame at all.
  s = open(qovtest::canonicalWave(8000, 16, 1, {0x34}), {});
  ASSERT_TRUE(s);
  EXPECT_EQ(SFileGet(s.get(), out, 8), 0u);
  EXPECT_EQ(s->AtEnd, 1u);

  // Upsampling a one-frame source delivers nothing: priming reaches the end.
  s = open(qovtest::canonicalWave(8000, 16, 1, qovtest::samples16({500})), {16000, 0, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(SFileGet(s.get(), out, 8), 0u);
  EXPECT_EQ(s->AtEnd, 1u);
}

TEST_F(SFileEdges, SoundCutShortOfItsHeaderEndsWhereTheFileEnds) {
  // The data chunk claims 1000 bytes; the file holds 6.
  Bytes file = qovtest::riffWave({qovtest::waveChunk("fmt ", qovtest::waveFormat(8000, 16, 1)),
                                  qovtest::waveChunk("data", qovtest::samples16({1, 2, 3}), 1000)});
  SFilePtr s = open(file, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Total, 6u);
  const Bytes all = qovtest::readAllSound(s.get(), {4096});
  EXPECT_EQ(all, qovtest::samples16({1, 2, 3}));
  EXPECT_EQ(s->ReadError, 1u);  // the rest the header announced is missing

  // A file cut while it is open: the sound ends where the bytes stop, and the
  // handle says the source failed.
  const std::string name = dir.file("cut.wav");
  qovtest::writeFile(name, qovtest::canonicalWave(8000, 8, 1, Bytes(100000, 7)));
  s = SFilePtr(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr));
  ASSERT_TRUE(s);
  std::filesystem::resize_file(name, 44 + 20000);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {1000}).size(), 20000u);
  EXPECT_EQ(s->ReadError, 1u);
}

TEST_F(SFileEdges, ProgressTruncatesAndTellsTheFirstRead) {
  const std::string name = dir.file("p.wav");
  qovtest::writeFile(name, qovtest::canonicalWave(8000, 8, 1, Bytes(1000, 128)));
  qovtest::messages.clear();
  SFilePtr s(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, qovtest::recordMessage));
  ASSERT_TRUE(s);
  unsigned char out[1000];
  SFileGet(s.get(), out, 1);
  s->Remaining = 333;  // as if 667 of 1000 bytes had been taken from the file
  SFileGet(s.get(), out, 0);
  ASSERT_EQ(qovtest::messages.size(), 2u);
  EXPECT_EQ(qovtest::messages[0].text, "Processing sound data (0%)...");
  EXPECT_EQ(qovtest::messages[0].code, 1);  // nothing read yet
  EXPECT_EQ(qovtest::messages[1].text, "Processing sound data (66%)...");
  EXPECT_EQ(qovtest::messages[1].code, 0);
}

TEST_F(SFileEdges, ResetRewindsAndConversionRunsOn) {
  const Bytes data = qovtest::samples16({100, 200, 300, 400, 500, 600, 700, 800});
  SFilePtr s = open(qovtest::canonicalWave(8000, 16, 1, data), {});
  ASSERT_TRUE(s);
  const Bytes first = qovtest::readAllSound(s.get(), {6});
  SFileReset(s.get());
  EXPECT_EQ(s->AtEnd, 0u);
  EXPECT_EQ(s->Remaining, s->Total);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {6}), first);
  EXPECT_EQ(s->OutCount, 16u);  // counts run on across the reset

  // Upsampling: the first source frame is delivered as it is and the last
  // one is only approached; after a rewind the frame approached comes first,
  // and the interpolation runs on towards the sound's first frame.
  s = open(qovtest::canonicalWave(8000, 16, 1, qovtest::samples16({0, 1024})), {16000, 0, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(qovtest::readAllSound(s.get(), {2}), qovtest::samples16({0}));
  SFileReset(s.get());
  int16_t v[2];
  ASSERT_EQ(SFileGet(s.get(), v, 4), 4u);
  EXPECT_EQ(v[0], 1024);
  EXPECT_EQ(v[1], 512);
}

}  // namespace
