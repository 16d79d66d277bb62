// Quintor container: opening by name and by descriptor, memory and ring
// buffering, stepping through frames with and without a ring frame, palettes
// and their changed flag, row modes, sound chunks, short files and broken
// headers. Frames carry their number in an uncompressed sound chunk, so each
// step can be checked for the frame it prepared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compress/zelk_audio_decoder.h"
#include "quintor/quint.h"
#include "support/quintor_file.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using namespace qov::quintor;
using qovtest::Bytes;
using qovtest::QuintFrame;
using qovtest::QuintMovie;

// The diagnostic log is on for this program: the profile says Debug=1.
class LogOn : public testing::Environment {
 public:
  void SetUp() override {
    ::mkdir(dir_.file("qov").c_str(), 0700);
    qovtest::writeFile(dir_.file("qov/qov.ini"), std::string("[Quintor]\nDebug=1\n"));
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }

 private:
  qovtest::TempDir dir_;
};
[[maybe_unused]] testing::Environment* const kLogOn = testing::AddGlobalTestEnvironment(new LogOn);

struct QuintDeleter {
  void operator()(Quint* q) const { QuintClose(q); }
};
using QuintPtr = std::unique_ptr<Quint, QuintDeleter>;

// Frame i: an uncompressed track-0 chunk of `bytes` bytes of value i, and
// (every `paletteEvery` frames) a palette chunk setting colour i to (i, 0, 63)
// in 6-bit units.
QuintMovie numbered(uint32_t frames, uint32_t bytes, uint32_t paletteEvery = 0) {
  QuintMovie m;
  m.tracks[0] = 11025;
  for (uint32_t i = 0; i < frames; ++i) {
    QuintFrame f;
    f.sound[0] = qovtest::pcmChunk(Bytes(bytes, static_cast<unsigned char>(i)));
    if (paletteEvery && i % paletteEvery == 0) {
      Bytes p;
      if (i > 0) p.push_back(static_cast<unsigned char>(0x80 + i - 1));  // keep colours before i
      p.insert(p.end(), {static_cast<unsigned char>(i & 63), 0, 63});
      p.insert(p.end(), {0xFF, 0xFF});  // keep the rest
      f.palette = p;
    }
    f.video = {1, 2, 3};
    f.sizeFlags = static_cast<uint8_t>(i % 4);
    m.frames.push_back(f);
  }
  return m;
}

// The number of the prepared frame, read from its sound chunk (-1: none).
int frameNumber(Quint* q) {
  uint8_t buffer[65536];
  const uint32_t n = QuintGetTrackData(q, kQuintTrackBit, buffer, sizeof buffer);
  return n ? buffer[0] : -1;
}

class QuintFiles {
 public:
  std::string write(const Bytes& bytes, const std::string& name = "movie.qnt") {
    const std::string path = dir_.file(name);
    qovtest::writeFile(path, bytes);
    return path;
  }
  qovtest::TempDir dir_;
};

// ---- buffering and stepping ------------------------------------------------

struct StepCase {
  const char* name;
  uint32_t frames, bytes;
  bool ring;               // a ring frame at the end
  bool byHandle;           // embedded at an offset in a larger file
  bool memory;             // expected buffering
  std::vector<int> steps;  // frame numbers seen after open and each advance
};

class QuintStepping : public testing::TestWithParam<StepCase> {};

TEST_P(QuintStepping, EachStepPreparesTheRightFrame) {
  const StepCase& c = GetParam();
  QuintMovie m = numbered(c.frames, c.bytes);
  if (c.ring) m.flags |= kQuintRingFrame;
  Bytes file = qovtest::quintorFile(m);
  QuintFiles files;
  QuintPtr q;
  int fd = -1;
  if (c.byHandle) {
    Bytes outer(1234, 0xEE);
    outer.insert(outer.end(), file.begin(), file.end());
    outer.insert(outer.end(), 5000, 0xDD);
    fd = ::open(files.write(outer, "player.exe").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1234, SEEK_SET), 1234);
    q.reset(QuintOpen(nullptr, kQuintOpenHandle, 0, fd));
  } else {
    q.reset(QuintOpen(files.write(file).c_str(), 0, 0));
  }
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->MemoryMode, c.memory);
  EXPECT_EQ(q->FrameCount, c.frames - (c.ring ? 1 : 0));
  std::vector<int> seen;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    if (i) QuintNextFrame(q.get());
    seen.push_back(frameNumber(q.get()));
    EXPECT_EQ(q->CurrentFrameSize % 4, 0u);
  }
  EXPECT_EQ(seen, c.steps);
  EXPECT_EQ(q->ReadError, 0u);
  // Back to the start, from wherever the ring is.
  QuintRewind(q.get());
  EXPECT_EQ(q->CurrentFrame, 0u);
  EXPECT_EQ(frameNumber(q.get()), 0);
  QuintNextFrame(q.get());
  EXPECT_EQ(frameNumber(q.get()), 1);
  q.reset();
  if (fd >= 0) {
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buffering, QuintStepping,
    testing::Values(
        // 3 x 3000 bytes: 4 x 9000 / 5 = 7200 fits the smallest ring.
        StepCase{"MemoryWraps", 3, 2990, false, false, true, {0, 1, 2, 0, 1, 2, 0}},
        StepCase{"MemoryRingFrame", 4, 2000, true, false, true, {0, 1, 2, 3, 1, 2, 3, 1}},
        StepCase{"MemoryByHandle", 3, 2990, false, true, true, {0, 1, 2, 0}},
        StepCase{"RingWraps", 9, 5001, false, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1}},
        StepCase{
            "RingRingFrame", 6, 3000, true, false, false, {0, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1}},
        StepCase{"RingByHandle", 7, 7777, true, true, false, {0, 1, 2, 3, 4, 5, 6, 1, 2}},
        StepCase{
            "RingSmallFrames", 40, 400, false, true, false, {0,  1,  2,  3,  4,  5,  6,  7,  8,
                                                             9,  10, 11, 12, 13, 14, 15, 16, 17,
                                                             18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                             27, 28, 29, 30, 31, 32, 33, 34, 35,
                                                             36, 37, 38, 39, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- palettes ------------------------------------------------------------------

TEST(QuintPalette, ChangedFlagAndClearingAtFrameZero) {
  QuintFiles files;
  QuintMovie m = numbered(3, 8, 1);
  // Frame 0 sets colour 0 with the bytes 0x3F 0x00 0x3F 0xFF 0xFE.
  m.frames[0].palette = Bytes{0x3F, 0x00, 0x3F, 0xFF, 0xFE};
  m.frames[2].palette.reset();
  QuintPtr q(QuintOpen(files.write(qovtest::quintorFile(m)).c_str(), 0, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->PaletteChanged, 1u);
  EXPECT_EQ(q->Palette[0], 255);
  EXPECT_EQ(q->Palette[1], 0);
  EXPECT_EQ(q->Palette[2], 255);
  QuintDecodeFrame(q.get());  // delivers frame 0's palette
  QuintNextFrame(q.get());
  EXPECT_EQ(q->PaletteChanged, 1u);
  EXPECT_EQ(q->Palette[3], 4);  // colour 1: (1, 0, 63) scaled
  EXPECT_EQ(q->Palette[5], 255);
  QuintNextFrame(q.get());
  EXPECT_EQ(q->PaletteChanged, 0u) << "frame 2 has no palette chunk";
  EXPECT_EQ(q->Palette[3], 4);
  // Wrapping to frame 0 clears the palette before applying its chunk; the
  // palette was delivered at frame 0, so it is not new.
  QuintNextFrame(q.get());
  EXPECT_EQ(q->CurrentFrame, 0u);
  EXPECT_EQ(q->Palette[3], 0);
  EXPECT_EQ(q->Palette[0], 255);
  EXPECT_EQ(q->PaletteChanged, 0u);
  QuintNextFrame(q.get());
  QuintRewind(q.get());
  EXPECT_EQ(q->PaletteChanged, 0u);
  EXPECT_EQ(q->Palette[3], 0);
}

// ---- header fields ---------------------------------------------------------------

TEST(QuintHeader, RowModesAndRates) {
  struct Case {
    uint32_t flags, height;
    QuintRows rows;
  };
  QuintFiles files;
  for (const Case& c : {Case{0, 8, QuintRows::Normal}, Case{2, 16, QuintRows::Interlaced},
                        Case{4, 16, QuintRows::Doubled}, Case{6, 8, QuintRows::Normal}}) {
    QuintMovie m = numbered(2, 4);
    m.flags = c.flags;
    m.frameRate = -8333;
    QuintPtr q(QuintOpen(files.write(qovtest::quintorFile(m)).c_str(), 0, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Height, c.height) << c.flags;
    EXPECT_EQ(q->StoredHeight, 8u);
    EXPECT_EQ(q->Rows, c.rows);
    EXPECT_EQ(q->FramePeriod, 8333u);
    EXPECT_EQ(q->Width, 16u);
  }
}

TEST(QuintFrames, TypeFiveHoldsPaletteThenTrackOneThenVideo) {
  QuintFiles files;
  QuintMovie m;
  m.tracks[1] = 22050;
  QuintFrame f;
  f.palette = Bytes{0xFF, 0xFF};
  f.sound[1] = qovtest::pcmChunk({9, 8, 7, 6});
  f.video = {0xAB};
  m.frames = {f};
  const Bytes file = qovtest::quintorFile(m);
  QuintPtr q(QuintOpen(files.write(file).c_str(), 0, 0));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(file[104 + 4], 0x05) << "the type byte";
  uint8_t out[16] = {};
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit << 1, out, sizeof out), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{9, 8, 7, 6}));
  // The lowest bit given counts; a track without a chunk gives nothing.
  EXPECT_EQ(QuintGetTrackData(q.get(), (kQuintTrackBit << 1) | (kQuintTrackBit << 3), out, 16), 4u);
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit, out, sizeof out), 0u);
  EXPECT_EQ(QuintGetTrackData(q.get(), 0x1000, out, sizeof out), 0u);
  ASSERT_NE(q->Video, nullptr);
  EXPECT_EQ(*q->Video, 0xAB);
}

TEST(QuintSound, EmptyAndCompressedZeroChunksGiveNothing) {
  QuintFiles files;
  QuintMovie m;
  m.tracks[0] = 11025;
  m.tracks[1] = 11025 | kQuintCompressed;
  QuintFrame f;
  f.sound[0] = Bytes{4, 0, 0, 0};              // length 4: no PCM
  f.sound[1] = Bytes{8, 0, 0, 0, 0, 0, 0, 0};  // D = 0
  m.frames = {f};
  QuintPtr q(QuintOpen(files.write(qovtest::quintorFile(m)).c_str(), 0, 0));
  ASSERT_NE(q, nullptr);
  uint8_t out[64];
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit, out, sizeof out), 0u);
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit << 1, out, sizeof out), 0u);
  // The room bounds an uncompressed copy.
  m.frames[0].sound[0] = qovtest::pcmChunk(Bytes(100, 7));
  QuintPtr r(QuintOpen(files.write(qovtest::quintorFile(m), "b.qnt").c_str(), 0, 0));
  EXPECT_EQ(QuintGetTrackData(r.get(), kQuintTrackBit, out, 10), 10u);
}

TEST(QuintSound, ZelkAudioChunksDeliverWholeBlocks) {
  QuintFiles files;
  std::vector<int16_t> tone;
  for (int i = 0; i < 22050; ++i)
    tone.push_back(static_cast<int16_t>(8000 * std::sin(i * 0.05)));
  const std::string wav =
      files.write(qovtest::canonicalWave(22050, 16, 1, qovtest::samples16(tone)), "t.wav");
  const uint32_t perFrame = 22050 / 15 * 2;
  const std::vector<Bytes> packets = qovtest::soundWriterPackets(wav, 104, perFrame, 20);
  QuintMovie m;
  m.tracks[0] = 22050 | kQuintCompressed | kQuintZelk | kQuintZelkVariant | kQuint16Bit;
  for (const Bytes& p : packets) {
    QuintFrame f;
    if (!p.empty()) f.sound[0] = p;
    m.frames.push_back(f);
  }
  QuintPtr q(QuintOpen(files.write(qovtest::quintorFile(m)).c_str(), 0, 0));
  ASSERT_NE(q, nullptr);
  std::vector<uint8_t> out(1 << 16);
  uint64_t total = 0, decodedTotal = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t n =
        QuintGetTrackData(q.get(), kQuintTrackBit, out.data(), static_cast<uint32_t>(out.size()));
    if (!packets[i].empty()) {
      const uint32_t d =
          packets[i][4] | packets[i][5] << 8 | packets[i][6] << 16 | packets[i][7] << 24;
      EXPECT_GE(n, d) << "frame " << i;
      decodedTotal += d;
    }
    total += n;
    QuintNextFrame(q.get());
  }
  EXPECT_EQ(decodedTotal, tone.size() * 2);
  EXPECT_GE(total, decodedTotal);
  // Room for less than a block decodes nothing.
  QuintRewind(q.get());
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit, out.data(), 100), 0u);
}

// ---- failures ---------------------------------------------------------------------

TEST(QuintOpenFailures, LogLinesAndRefusals) {
  QuintFiles files;
  struct Case {
    const char* name;
    Bytes file;
    const char* line;
  };
  const Bytes good = qovtest::quintorFile(numbered(2, 8));
  Bytes v3 = good;
  v3[3] = '3';
  Bytes noFrames = good;
  std::memset(noFrames.data() + 12, 0, 4);
  Bytes hugeCount = good;
  std::memset(hugeCount.data() + 12, 0xFF, 4);
  Bytes hugeTrees = good;
  std::memset(hugeTrees.data() + 52, 0x7F, 4);
  for (const Case& c :
       {Case{"version 3", v3, "Wasn't a Quintor file\r\n"}, Case{"no frames", noFrames, ""},
        Case{"tables past the end", hugeCount, ""}, Case{"tree data past the end", hugeTrees, ""},
        Case{"header only", Bytes(good.begin(), good.begin() + 104), ""},
        Case{"empty", Bytes{}, "Wasn't a Quintor file\r\n"}}) {
    testing::internal::CaptureStderr();
    Quint* q = QuintOpen(files.write(c.file).c_str(), 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(q, nullptr) << c.name;
    QuintClose(q);
    EXPECT_NE(err.find("QuintOpen - file: "), std::string::npos) << c.name;
    if (*c.line) {
      EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(err.find("QuintOpen returned"), std::string::npos) << c.name;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(QuintOpen(files.dir_.file("missing.qnt").c_str(), 0, 0), nullptr);
  EXPECT_EQ(QuintOpen(nullptr, kQuintOpenHandle, 0, -1), nullptr);
  EXPECT_EQ(QuintOpen(nullptr, 0, 0), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "QuintOpen - file: " + files.dir_.file("missing.qnt") +
                     "\r\nCouldn't open the Quintor file\r\n"
                     "QuintOpen - file handle: -1\r\nCouldn't open the Quintor file\r\n");
}

TEST(QuintOpenFailures, SuccessAndCloseAreLogged) {
  QuintFiles files;
  testing::internal::CaptureStderr();
  Quint* q = QuintOpen(files.write(qovtest::quintorFile(numbered(2, 8))).c_str(), 0, 0);
  ASSERT_NE(q, nullptr);
  const std::string address = std::to_string(reinterpret_cast<intptr_t>(q));
  QuintClose(q);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QuintOpen returned: " + address + "\r\n"), std::string::npos) << err;
  EXPECT_NE(err.find("QuintClose: " + address + "\r\n"), std::string::npos) << err;
}

// A file cut inside frame `cut` reads every frame before it, then sets the
// read error: nothing more is delivered, advancing only counts, and rewinding
// is refused.
TEST(QuintShortFiles, ReadErrorAtTheFirstMissingFrame) {
  QuintFiles files;
  for (uint32_t bytes : {1000u, 7000u}) {  // memory and ring buffering
    const uint32_t frames = 6, cut = 4;
    const Bytes whole = qovtest::quintorFile(numbered(frames, bytes));
    const size_t frameBytes = (4 + bytes + 3) / 4 * 4 + 4;
    const size_t firstFrame = 104 + frames * 5 + 1;
    const Bytes file(
        whole.begin(),
        whole.begin() + static_cast<long>(firstFrame + cut * frameBytes + frameBytes / 2));
    QuintPtr q(QuintOpen(files.write(file).c_str(), 0, 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->MemoryMode, bytes == 1000);
    for (uint32_t i = 0; i < cut; ++i) {
      EXPECT_EQ(frameNumber(q.get()), static_cast<int>(i)) << bytes;
      QuintNextFrame(q.get());
    }
    EXPECT_EQ(q->ReadError, 1u) << bytes;
    EXPECT_EQ(frameNumber(q.get()), -1);
    QuintNextFrame(q.get());
    QuintNextFrame(q.get());
    EXPECT_EQ(q->CurrentFrame, cut + 2);
    QuintRewind(q.get());
    EXPECT_EQ(q->CurrentFrame, cut + 2);
  }
}

// Chunk lengths that pass the frame, and palette chunks that run on, stay
// inside the frame.
TEST(QuintShortFiles, ChunksPastTheFrameStayInside) {
  QuintFiles files;
  QuintMovie m;
  m.tracks[0] = 11025;
  m.tracks[1] = 11025;
  QuintFrame f;
  f.palette = Bytes{0x3F};  // a literal colour cut short by the frame's end
  f.sound[0] = Bytes{0xFF, 0xFF, 0, 0, 1, 2, 3, 4};  // length 65535
  f.sound[1] = Bytes{};
  m.frames = {f};
  QuintPtr q(QuintOpen(files.write(qovtest::quintorFile(m)).c_str(), 0, 0));
  ASSERT_NE(q, nullptr);
  uint8_t out[64];
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit, out, sizeof out), 4u);  // to the frame's end
  EXPECT_EQ(QuintGetTrackData(q.get(), kQuintTrackBit << 1, out, sizeof out), 0u);
}

}  // namespace
