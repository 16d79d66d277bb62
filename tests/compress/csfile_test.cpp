// Compressed sound writer: packets read back by a decoder written here from
// the packet layout (trees, raw first frame, delta codes), exact at level 0,
// within the error limit above it; the levels' masks and limits; leading
// silence, length, repeat and loop in byte counts; Zelk audio packets decoded
// block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/bit_tree_reader.h"
#include "compress/zelk_audio_decoder.h"
#include "compress/zelk_audio_encoder.h"
#include "qovutil/csfile.h"
#include "qovutil/qovfile.h"
#include "support/tempdir.h"
#include "support/wave_writer.h"

namespace {

using qovtest::BitReader;
using qovtest::Bytes;

struct Format {
  uint32_t rate, bits, channels;
  uint32_t frameBytes() const { return bits / 8 * channels; }
};

// A random walk with occasional jumps, so that deltas are mostly small.
Bytes walk(const Format& f, uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> step(0, f.bits == 8 ? 3 : 400);
  std::uniform_int_distribution<int> jump(0, 60);
  Bytes out;
  double v[2] = {0, 0};
  const double top = f.bits == 8 ? 127 : 32767;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < f.channels; ++c) {
      // About one sample in 61 jumps to full scale, which yields large deltas. The 8-bit values
      // stay within -128 to 127, so adding 128 below gives the unsigned bytes 0 to 255.
      v[c] =
          jump(rng) == 0 ? (rng() % 2 ? top : -top - 1) : std::clamp(v[c] + step(rng), -top, top);
      const auto s = static_cast<int32_t>(v[c]);
      if (f.bits == 8) {
        out.push_back(static_cast<unsigned char>(s + 128));
      } else {
        out.push_back(static_cast<unsigned char>(s & 0xFF));
        out.push_back(static_cast<unsigned char>((s >> 8) & 0xFF));
      }
    }
  return out;
}

// Reads a little-endian word; the caller makes sure that four bytes are there. The last byte is
// widened to unsigned before the shift, since 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t u32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// length counts the whole packet with its own head words, so adding it to a packet's offset gives
// the next one. decoded stays 0 when packets() is told that the layout has no such word.
struct Packet {
  uint32_t length, decoded;
  Bytes body;  // after the length word (differential and Zelk: after D too)
};

// Splits a file into packets by their length words.
std::vector<Packet> packets(const Bytes& file, bool withDecoded) {
  std::vector<Packet> out;
  size_t at = 0;
  while (at < file.size()) {
    Packet p{};
    const uint32_t head = withDecoded ? 8 : 4;
    EXPECT_LE(at + head, file.size());
    // EXPECT only records a failure and carries on, so the same condition is tested again here to
    // stop before u32 reads past the end.
    if (at + head > file.size()) break;
    p.length = u32(file, at);
    EXPECT_EQ(p.length % 4, 0u);
    EXPECT_GE(p.length, head);
    EXPECT_LE(at + p.length, file.size());
    // A length below the head size must end the walk: a length of 0 would leave the offset where
    // it is and repeat the same packet forever.
    if (p.length < head || at + p.length > file.size()) break;
    if (withDecoded) p.decoded = u32(file, at + 4);
    p.body.assign(file.begin() + static_cast<long>(at + head),
                  file.begin() + static_cast<long>(at + p.length));
    out.push_back(p);
    at += p.length;
  }
  return out;
}

// What a differential packet says, read as a player reads it.
struct Differential {
  uint32_t header = 0;
  std::vector<uint32_t> deltas;  // per sample after the first frame, 16-bit: low | high << 8
  Bytes pcm;
  size_t bitsUsed = 0;
};

// Rebuilds the sound in stream order: header, trees, raw first frame, then one delta per sample
// added to that channel's previous value. The raw frame is read unconditionally, so the packet
// must stand for at least one frame. Mismatches are recorded as failures and decoding goes on.
Differential readDifferential(const Packet& p, const Format& f) {
  Differential d;
  BitReader in(p.body);
  d.header = in.field(3);
  // Bit 0 is set for each format, bit 1 marks stereo and bit 2 marks 16-bit samples, so 8-bit mono
  // gives 1 and 16-bit stereo 7.
  EXPECT_EQ(d.header, 1 + 2 * (f.channels == 2) + 4 * (f.bits == 16));
  const bool wide = f.bits == 16;
  std::vector<std::optional<qovtest::Tree>> trees;
  // One tree per channel for 8-bit sound, two for 16-bit: channel c takes its low bytes from tree
  // 2 * c and its high bytes from 2 * c + 1. A tree is absent when the packet has no delta to
  // code, as with a single frame.
  for (uint32_t t = 0; t < (wide ? 2 : 1) * f.channels; ++t)
    trees.push_back(qovtest::readByteTree(in));
  auto code = [&](uint32_t t) -> uint32_t {
    if (!trees[t]) {
      ADD_FAILURE() << "a delta with no tree";
      return 0;
    }
    return trees[t]->decodeLeaf(in);
  };
  const uint32_t frames = p.decoded / f.frameBytes();
  EXPECT_EQ(p.decoded % f.frameBytes(), 0u);
  // The first frame: right channel first, high byte first.
  int32_t previous[2] = {};
  for (uint32_t c = f.channels; c-- > 0;) {
    if (wide) {
      // The high byte needs a statement of its own: C++ does not fix which operand of | is
      // evaluated first, and both calls advance the same reader.
      const uint32_t high = in.field(8);
      previous[c] = static_cast<int16_t>(high << 8 | in.field(8));
    } else {
      previous[c] = static_cast<int32_t>(in.field(8));
    }
  }
  auto emit = [&](uint32_t c) {
    if (wide) {
      d.pcm.push_back(static_cast<unsigned char>(previous[c] & 0xFF));
      d.pcm.push_back(static_cast<unsigned char>((previous[c] >> 8) & 0xFF));
    } else {
      d.pcm.push_back(static_cast<unsigned char>(previous[c]));
    }
  };
  for (uint32_t c = 0; c < f.channels; ++c)
    emit(c);
  for (uint32_t i = 1; i < frames; ++i)
    for (uint32_t c = 0; c < f.channels; ++c) {
      uint32_t delta;
      if (wide) {
        const uint32_t low = code(2 * c);
        delta = low | code(2 * c + 1) << 8;
        // Addition wraps at 16 bits, so 32767 plus a delta of 2 becomes -32767, and a large
        // unsigned delta can carry a falling sample.
        previous[c] = static_cast<int16_t>(static_cast<uint16_t>(previous[c] + delta));
      } else {
        delta = code(c);
        // Bytes wrap too: 12 plus a delta of 255 is 267, which leaves 11, one step down.
        previous[c] = (previous[c] + static_cast<int32_t>(delta)) & 0xFF;
      }
      d.deltas.push_back(delta);
      emit(c);
    }
  EXPECT_FALSE(in.overrun());
  d.bitsUsed = in.pos();
  // The stream ends at a byte boundary, then zero bytes to a whole word.
  const size_t used = (in.pos() + 7) / 8;
  // The 8 head bytes count toward the word rounding: 34 bits take 5 bytes, 13 with the head, and
  // the packet is 16 long.
  EXPECT_EQ(p.length, (8 + used + 3) / 4 * 4);
  for (size_t b = in.pos(); b < p.body.size() * 8; ++b)
    EXPECT_EQ((p.body[b / 8] >> (b % 8)) & 1, 0) << "padding bit " << b;
  return d;
}

struct WriterDeleter {
  void operator()(CSFile* h) const { CSFileClose(h); }
};
using WriterPtr = std::unique_ptr<CSFile, WriterDeleter>;

struct Options {
  uint32_t level = 0, repeat = 0, loop = 0, leadMs = 0, lengthMs = 0;
  uint32_t raw = 0;
};

// Writes `source` as a WAV file, opens a writer on it and writes one packet
// per request into a file; returns the file and each request's counters.
class WriterRun {
 public:
  // The source file must exist before the writer opens it. A failed open leaves a null writer that
  // the constructor tolerates, but put() dereferences it.
  WriterRun(const Format& f, const Bytes& source, const Options& o = {}) : format_(f) {
    const std::string wav = dir_.file("in.wav");
    if (o.raw)
      qovtest::writeFile(wav, source);
    else
      qovtest::writeFile(wav, qovtest::canonicalWave(f.rate, f.bits, f.channels, source));
    writer_.reset(CSFileOpen(wav.c_str(), o.level, o.repeat, o.loop, o.leadMs, o.lengthMs, 0, 0, 0,
                             0, 0, 0, o.raw, 0, nullptr));
    out_ = QOVFileCreate(4096, dir_.file("out").c_str());
    if (writer_) CSFileSetOutput(writer_.get(), out_);
  }
  // The writer was handed the output handle, so it closes first; the handle itself belongs to this
  // object and is closed after it.
  ~WriterRun() {
    writer_.reset();
    if (out_) QOVFileClose(out_);
  }
  CSFile* writer() { return writer_.get(); }

  struct Counters {
    uint32_t lastDecoded, lastBytes;
  };
  std::vector<Counters> put(const std::vector<uint32_t>& requests) {
    std::vector<Counters> out;
    for (uint32_t r : requests) {
      CSFilePut(writer_.get(), r);
      out.push_back({writer_->LastDecoded, writer_->LastBytes});
    }
    return out;
  }
  Bytes file() {
    QOVFileFlush(out_, 0);
    return qovtest::readFile(dir_.file("out"));
  }
  // Every differential packet decoded and joined.
  Bytes decoded() {
    // Suits differential packets alone: raw ones lack the decoded word and Zelk ones hold blocks.
    // Each call also runs the layout and padding checks of readDifferential on the whole file.
    Bytes pcm;
    for (const Packet& p : packets(file(), true)) {
      const Differential d = readDifferential(p, format_);
      pcm.insert(pcm.end(), d.pcm.begin(), d.pcm.end());
    }
    return pcm;
  }

 private:
  qovtest::TempDir dir_;
  Format format_;
  WriterPtr writer_;
  QOVFile* out_ = nullptr;
};

const Format kMono8{11025, 8, 1}, kStereo8{11025, 8, 2}, kMono16{22050, 16, 1},
    kStereo16{22050, 16, 2};

// ---- differential: exact at level 0 -------------------------------------------

struct ExactCase {
  const char* name;
  Format format;
  std::vector<uint32_t> frames;  // frames asked for, packet by packet
};

class CSFileExact : public testing::TestWithParam<ExactCase> {};

TEST_P(CSFileExact, LevelZeroDecodesBackExactly) {
  const ExactCase& c = GetParam();
  const uint32_t fb = c.format.frameBytes();
  const Bytes source = walk(c.format, 3001, 7);
  WriterRun run(c.format, source);
  ASSERT_NE(run.writer(), nullptr);
  EXPECT_EQ(run.writer()->Encoder, nullptr);
  // The extra fb - 1 bytes are the most that still do not make another frame: for 16-bit mono, 735
  // frames ask for 1471 bytes and 1470 are expected.
  std::vector<uint32_t> requests;
  for (uint32_t n : c.frames)
    requests.push_back(n * fb + fb - 1);  // a part frame is dropped
  const auto counters = run.put(requests);
  const Bytes file = run.file();
  uint32_t total = 0;
  for (size_t i = 0; i < counters.size(); ++i) {
    const uint32_t expected =
        std::min(c.frames[i] * fb, static_cast<uint32_t>(source.size()) - total);
    EXPECT_EQ(counters[i].lastDecoded, expected) << "packet " << i;
    total += expected;
  }
  EXPECT_EQ(run.writer()->TotalDecoded, source.size());
  EXPECT_EQ(run.writer()->TotalBytes, file.size());
  EXPECT_EQ(run.decoded(), source);
  // Nothing remains: a further request writes nothing.
  run.put({1000});
  EXPECT_EQ(run.writer()->LastBytes, 0u);
  EXPECT_EQ(run.writer()->LastDecoded, 0u);
}

// Three of the lists reach exactly 3001 frames before their last entry, for instance 1 + 1000 + 7
// + 1993, so that entry asks for sound that is gone. Stereo16 takes everything in one packet.
INSTANTIATE_TEST_SUITE_P(Formats, CSFileExact,
                         testing::Values(ExactCase{"Mono8", kMono8, {1, 1000, 7, 1993, 500}},
                                         ExactCase{"Stereo8", kStereo8, {2000, 1, 1000, 100}},
                                         ExactCase{"Mono16", kMono16, {735, 735, 1, 1530, 4000}},
                                         ExactCase{"Stereo16", kStereo16, {3001}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CSFileDifferential, WorkedMonoPacket) {
  // 10, 12, 11: header 1, the tree of the deltas 2 and 255, raw 10, the codes.
  WriterRun run(kMono8, {10, 12, 11});
  // The deltas are 12 - 10 = 2 and 11 - 12 = -1, which is 255 modulo 256.
  run.put({3});
  const auto ps = packets(run.file(), true);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].decoded, 3u);
  BitReader in(ps[0].body);
  EXPECT_EQ(in.field(3), 1u);
  const auto tree = qovtest::readByteTree(in);
  ASSERT_TRUE(tree);
  std::vector<uint32_t> leaves;
  for (const auto& n : tree->nodes)
    if (n.leaf) leaves.push_back(n.value);
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<uint32_t>{2, 255}));
  EXPECT_EQ(in.field(8), 10u);
  EXPECT_EQ(tree->decodeLeaf(in), 2u);
  EXPECT_EQ(tree->decodeLeaf(in), 255u);
  // 3 header bits; the tree: 1, 1, two leaves of 9 bits, the closing 0; the
  // raw byte; two 1-bit codes.
  EXPECT_EQ(in.pos(), 3u + 21 + 8 + 2);
  EXPECT_EQ(ps[0].length, 16u);
}

TEST(CSFileDifferential, OneFramePacketHasEmptyTrees) {
  // 16-bit stereo: the header, four single-0 trees, then the raw frame
  // right high, right low, left high, left low.
  WriterRun run(kStereo16, qovtest::samples16({0x1234, -2}));
  run.put({4});
  const auto ps = packets(run.file(), true);
  ASSERT_EQ(ps.size(), 1u);
  BitReader in(ps[0].body);
  EXPECT_EQ(in.field(3), 7u);
  EXPECT_EQ(in.field(4), 0u);
  EXPECT_EQ(in.field(8), 0xFFu);
  EXPECT_EQ(in.field(8), 0xFEu);
  EXPECT_EQ(in.field(8), 0x12u);
  EXPECT_EQ(in.field(8), 0x34u);
  EXPECT_EQ(ps[0].length, 16u);  // 8 + 5 bytes of stream, to a word
  EXPECT_EQ(run.decoded(), qovtest::samples16({0x1234, -2}));
}

// ---- differential: levels -------------------------------------------------

struct LevelCase {
  // mask holds the bits a delta keeps, and limit is the largest absolute error of a decoded
  // sample. At 8 bits the pairs match: mask 0xF8 drops three low bits, which are worth at most 7.
  uint32_t level, bits;
  uint32_t mask;
  int32_t limit;
};

class CSFileLevel : public testing::TestWithParam<LevelCase> {};

// Every delta keeps only the mask's bits unless that would pass the limit,
// and every decoded sample is within the limit of its source.
TEST_P(CSFileLevel, MaskAndLimitBoundTheError) {
  const LevelCase& c = GetParam();
  const Format f = c.bits == 8 ? kMono8 : kMono16;
  const Bytes source = walk(f, 4000, c.level + 1);
  Options o;
  o.level = c.level;
  WriterRun run(f, source, o);
  ASSERT_NE(run.writer(), nullptr);
  EXPECT_EQ(run.writer()->DeltaMask, c.mask);
  EXPECT_EQ(run.writer()->ErrorLimit, c.limit);
  EXPECT_EQ(run.writer()->Quality, c.level % 100);
  EXPECT_EQ(run.writer()->Encoder, nullptr);
  // Requests are in bytes. The 4000 bytes of the 8-bit source are used up after two of them and
  // the 8000 bytes of the 16-bit source after three, so the end of the sound is passed in both
  // widths.
  run.put({1000, 3000, 4000, 8000});
  size_t masked = 0, exact = 0;
  Bytes pcm;
  for (const Packet& p : packets(run.file(), true)) {
    const Differential d = readDifferential(p, f);
    // With mask 0xF8 a delta of 24 counts as masked, while 27 counts as exact because 27 & 7 = 3
    // lies outside the mask.
    for (uint32_t delta : d.deltas)
      ((delta & ~c.mask) == 0 ? masked : exact) += 1;
    pcm.insert(pcm.end(), d.pcm.begin(), d.pcm.end());
  }
  ASSERT_EQ(pcm.size(), source.size());
  const size_t samples = source.size() / (c.bits / 8);
  int32_t worst = 0;
  for (size_t i = 0; i < samples; ++i) {
    const int32_t want =
        c.bits == 8 ? source[i] : static_cast<int16_t>(source[2 * i] | source[2 * i + 1] << 8);
    const int32_t got =
        c.bits == 8 ? pcm[i] : static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    worst = std::max(worst, std::abs(want - got));
  }
  EXPECT_LE(worst, c.limit);
  // A limit of 0 goes with a mask that keeps all bits, so nothing could count as exact and the
  // comparison would prove nothing.
  if (c.limit > 0) {
    EXPECT_GT(masked, exact) << "most deltas should lose bits";
  }
}

// Level 104 on 8-bit sound stays differential and works at quality 4, with the same mask and limit
// as level 0.
INSTANTIATE_TEST_SUITE_P(Levels, CSFileLevel,
                         testing::Values(LevelCase{0, 8, 0xFF, 0}, LevelCase{10, 8, 0xFE, 1},
                                         LevelCase{56, 8, 0xF8, 7}, LevelCase{99, 8, 0xE0, 31},
                                         LevelCase{56, 16, 0xFF80, 204}, LevelCase{104, 8, 0xFF, 0},
                                         LevelCase{99, 16, 0xF800, 2969},
                                         LevelCase{35, 16, 0xFFF0, 40}),
                         [](const auto& info) {
                           return "L" + std::to_string(info.param.level) + "_" +
                                  std::to_string(info.param.bits);
                         });

TEST(CSFileDifferential, StereoComparesTheUnwrappedReconstruction) {
  // Level 10 (mask 0xFE, limit 1), a sample 5 after 250: the masked delta 10
  // rebuilds 260, which stereo takes as 255 away, so 11 is coded; mono wraps
  // 260 to 4, one away, and keeps 10.
  Options o;
  // The true delta is 5 - 250 = -245, or 11 modulo 256; mask 0xFE clears its low bit and leaves
  // 10.
  o.level = 10;
  WriterRun stereo(kStereo8, {250, 250, 5, 5}, o);
  stereo.put({4});
  const Differential ds = readDifferential(packets(stereo.file(), true).at(0), kStereo8);
  EXPECT_EQ(ds.deltas, (std::vector<uint32_t>{11, 11}));
  EXPECT_EQ(ds.pcm, (Bytes{250, 250, 5, 5}));

  WriterRun mono(kMono8, {250, 5}, o);
  mono.put({2});
  const Differential dm = readDifferential(packets(mono.file(), true).at(0), kMono8);
  EXPECT_EQ(dm.deltas, (std::vector<uint32_t>{10}));
  EXPECT_EQ(dm.pcm, (Bytes{250, 4}));
}

// ---- lead, length, repeat, loop -------------------------------------------

Bytes ramp16(uint32_t frames) {
  // Samples run 1, 8, 15 and wrap at 16 bits. None is 0 in the lengths used here, so sound cannot
  // be mistaken for the silence around it.
  std::vector<int16_t> v;
  for (uint32_t i = 0; i < frames; ++i)
    v.push_back(static_cast<int16_t>(i * 7 + 1));
  return qovtest::samples16(v);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CSFileTiming, LeadingSilenceComesFirstAndCountsAgainstALength) {
  const Bytes sound = ramp16(22050);  // one second at 22050 Hz 16-bit mono
  Options o;
  o.leadMs = 100;
  {
    // No length: the silence, then the whole sound.
    WriterRun run(kMono16, sound, o);
    EXPECT_EQ(run.writer()->Lead, 4410u);
    EXPECT_EQ(run.writer()->Length, 4410u + 44100);
    run.put(std::vector<uint32_t>(20, 2940));
    EXPECT_EQ(run.decoded(), concat({Bytes(4410, 0), sound}));
  }
  {
    // 300 ms: 4410 bytes of silence and 8820 of sound.
    o.lengthMs = 300;
    // leadMs is still 100 from above. 300 ms are 13230 bytes in all, so the first packet crosses
    // from 4410 bytes of silence into 5590 of sound and the second takes the last 3230.
    WriterRun run(kMono16, sound, o);
    EXPECT_EQ(run.writer()->Length, 13230u);
    const auto counters = run.put({10000, 10000, 10000});
    EXPECT_EQ(counters[0].lastDecoded, 10000u);
    EXPECT_EQ(counters[1].lastDecoded, 3230u);
    EXPECT_EQ(counters[2].lastBytes, 0u);
    EXPECT_EQ(run.decoded(), concat({Bytes(4410, 0), Bytes(sound.begin(), sound.begin() + 8820)}));
  }
}

TEST(CSFileTiming, ShortSoundIsPaddedOrRepeated) {
  const Bytes sound = ramp16(1000);  // 2000 bytes, 45.35 ms
  Options o;
  o.lengthMs = 100;  // 4410 bytes
  {
    WriterRun run(kMono16, sound, o);
    run.put({3000, 3000});
    EXPECT_EQ(run.decoded(), concat({sound, Bytes(2410, 0)}));
  }
  {
    o.repeat = 1;
    // 4410 bytes are two full passes of 2000 and 410 of a third. Requests of 1500 do not line up
    // with the passes, so the second packet spans the first restart.
    WriterRun run(kMono16, sound, o);
    run.put({1500, 1500, 1500, 1500});
    EXPECT_EQ(run.decoded(), concat({sound, sound, Bytes(sound.begin(), sound.begin() + 410)}));
  }
  {
    // 8-bit silence is 0x80.
    const Bytes bytes(500, 3);
    o.repeat = 0;
    o.lengthMs = 100;  // 1102 bytes at 11025 Hz
    WriterRun run(kMono8, bytes, o);
    run.put({2000});
    EXPECT_EQ(run.decoded(), concat({bytes, Bytes(602, 0x80)}));
  }
}

TEST(CSFileTiming, LoopStartsAgainWithTheLeadingSilence) {
  const Bytes sound = ramp16(300);  // 600 bytes
  Options o;
  o.leadMs = 10;    // 441 bytes at 22050 Hz, rounded up to 442
  o.lengthMs = 40;  // 1764 bytes: 442 silence, 600 sound, 722 silence
  o.loop = 1;
  WriterRun run(kMono16, sound, o);
  EXPECT_EQ(run.writer()->Lead, 442u);
  const Bytes period = concat({Bytes(442, 0), sound, Bytes(722, 0)});
  run.put(std::vector<uint32_t>(10, 1000));
  EXPECT_EQ(run.writer()->TotalDecoded, 10000u);
  Bytes want;
  // Six periods make 10584 bytes, cut back to the 10000 asked for, so the check covers five
  // restarts.
  while (want.size() < 10000)
    want.insert(want.end(), period.begin(), period.end());
  want.resize(10000);
  EXPECT_EQ(run.decoded(), want);
}

TEST(CSFileTiming, EmptySoundNeverRunsAway) {
  // A repeat of nothing is silence; a loop of nothing writes nothing.
  Options o;
  o.repeat = 1;
  o.lengthMs = 10;
  {
    WriterRun run(kMono16, {}, o);
    run.put({300, 300});
    EXPECT_EQ(run.decoded(), Bytes(442, 0));
  }
  o = Options{};
  o.loop = 1;
  // Level 0 takes the differential path and level 104 the Zelk one for 16-bit stereo at 22050 Hz.
  // A put that looked for sound without end would hang here, so returning at all is part of the
  // check.
  for (uint32_t level : {0u, 104u}) {
    o.level = level;
    WriterRun run(kStereo16, {}, o);
    run.put({4000, 4000});
    EXPECT_EQ(run.writer()->TotalBytes, 0u);
    EXPECT_EQ(run.file().size(), 0u);
  }
}

TEST(CSFileRaw, RawSourceGivesUncompressedPacketsOfTheWholeSound) {
  const Bytes sound = ramp16(1001);
  Options o;
  o.raw = 22050 * 8 + 2 + 4;  // 16-bit mono, and the uncompressed mark
  o.level = 104;
  o.lengthMs = 10;  // a raw source always takes the whole sound
  WriterRun run(kMono16, sound, o);
  ASSERT_NE(run.writer(), nullptr);
  EXPECT_EQ(run.writer()->Uncompressed, 1u);
  EXPECT_EQ(run.writer()->Encoder, nullptr);
  EXPECT_EQ(run.writer()->Length, sound.size());
  const auto counters = run.put({998, 998, 998, 998});
  // The length word and 998 bytes of sound make 1002, padded by 2 to a whole word. The third
  // packet has the last 6 bytes, 10 with its length word and 12 padded.
  EXPECT_EQ(counters[0].lastBytes, 4u + 998 + 2);
  EXPECT_EQ(counters[2].lastDecoded, 2002u - 2 * 998);
  EXPECT_EQ(counters[2].lastBytes, 12u);
  EXPECT_EQ(counters[3].lastBytes, 0u);
  Bytes pcm;
  const auto ps = packets(run.file(), false);
  ASSERT_EQ(ps.size(), 3u);
  for (size_t i = 0; i < ps.size(); ++i) {
    EXPECT_EQ(ps[i].length, counters[i].lastBytes);
    pcm.insert(pcm.end(), ps[i].body.begin(), ps[i].body.begin() + counters[i].lastDecoded);
    EXPECT_EQ(Bytes(ps[i].body.begin() + counters[i].lastDecoded, ps[i].body.end()),
              Bytes(ps[i].length - 4 - counters[i].lastDecoded, 0));
  }
  EXPECT_EQ(pcm, sound);
}

// ---- Zelk audio packets ----------------------------------------------------

std::vector<int16_t> tones(uint32_t frames, uint32_t channels, uint32_t rate) {
  // The two tones peak at 9000 + 3000 = 12000, well inside 16 bits. The lower one differs by
  // channel, 440 Hz and 660 Hz, so swapped channels would show as noise.
  std::vector<int16_t> v;
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      v.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate) +
                                       3000 * std::sin(2 * M_PI * 3100.0 * i / rate)));
  return v;
}

struct ZelkCase {
  const char* name;
  uint32_t level, rate, channels;
};

class CSFileZelk : public testing::TestWithParam<ZelkCase> {};

TEST_P(CSFileZelk, PacketsHoldWholeBlocksThatDecodeToTheSound) {
  const ZelkCase& c = GetParam();
  const Format f{c.rate, 16, c.channels};
  const uint32_t frames = c.rate / 2;
  const std::vector<int16_t> input = tones(frames, c.channels, c.rate);
  Options o;
  o.level = c.level;
  WriterRun run(f, qovtest::samples16(input), o);
  ASSERT_NE(run.writer(), nullptr);
  const auto* e = static_cast<const qov::compress::ZelkAudioEncoder*>(run.writer()->Encoder);
  ASSERT_NE(e, nullptr);
  // Levels below 200 set flag 1 in the encoder; the decoder further down must be opened with the
  // same value to read the blocks.
  EXPECT_EQ(e->Flags, c.level < 200 ? 1u : 0u);
  EXPECT_EQ(run.writer()->Quality, c.level % 100);
  // The new sound a block brings, without the part it shares through the overlap. Packets hold
  // whole blocks, so this bounds how far one can exceed the request.
  const uint32_t block = e->BlockBytes - e->OverlapBytes;

  // A frame's worth at 15 frames a second, until nothing is written. A packet
  // stands for what was asked and less than a block more (the caller reads
  // TotalDecoded to see how far ahead the sound is).
  const uint32_t ask = c.rate / 15 * f.frameBytes();
  const uint32_t total = frames * f.frameBytes();
  // Half a second at 15 requests a second ends after about eight rounds. The cap only stops a
  // writer that keeps producing, which the total below then exposes.
  for (int i = 0; i < 100; ++i) {
    const uint32_t before = run.writer()->TotalDecoded;
    CSFilePut(run.writer(), ask);
    if (run.writer()->LastBytes == 0) break;
    EXPECT_EQ(run.writer()->TotalDecoded - before, run.writer()->LastDecoded);
    EXPECT_GE(run.writer()->LastDecoded, std::min(ask, total - before));
    EXPECT_LT(run.writer()->LastDecoded, ask + block);
  }
  EXPECT_EQ(run.writer()->TotalDecoded, total);

  std::unique_ptr<qov::compress::ZelkAudioDecoder, void (*)(qov::compress::ZelkAudioDecoder*)> d(
      qov::compress::ZelkAudioDecoderOpen(c.rate, c.channels, c.level < 200 ? 1 : 0),
      qov::compress::ZelkAudioDecoderClose);
  ASSERT_NE(d, nullptr);
  std::vector<int16_t> decoded;
  uint32_t sum = 0;
  const Bytes file = run.file();
  for (const Packet& p : packets(file, true)) {
    sum += p.decoded;
    const uint8_t* at = p.body.data();
    const uint8_t* end = at + p.body.size();
    uint32_t produced = 0;
    while (at < end) {
      const qov::compress::ZelkAudioBlock b = qov::compress::ZelkAudioDecode(d.get(), at, end);
      ASSERT_TRUE(b.complete);
      decoded.insert(decoded.end(), b.samples, b.samples + b.bytes / 2);
      produced += b.bytes;
      at = b.next;
    }
    // The final block can run past the end of the sound, so it may produce more than the packet
    // stands for; the surplus is left out of the comparison with the input.
    EXPECT_GE(produced, p.decoded);
  }
  EXPECT_EQ(sum, total);
  EXPECT_EQ(run.writer()->TotalBytes, file.size());
  ASSERT_GE(decoded.size(), input.size());
  // Compares energies: 10 dB means the signal holds ten times the energy of the error. The floor
  // of 1 avoids a division by zero when decoding is exact.
  double signal = 0, noise = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    signal += double(input[i]) * input[i];
    noise += (double(input[i]) - decoded[i]) * (double(input[i]) - decoded[i]);
  }
  EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Variants, CSFileZelk,
                         testing::Values(ZelkCase{"Cosine104Stereo", 104, 22050, 2},
                                         ZelkCase{"Fourier230Mono", 230, 44100, 1},
                                         ZelkCase{"Cosine100Mono16k", 100, 16000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CSFileZelkChoice, LowRatesAndEightBitsFallBackToDifferential) {
  Options o;
  o.level = 104;
  // kMono8 has 8-bit samples, the other two a rate that is too low; 15999 is one below the 16000
  // at which Cosine100Mono16k gets an encoder.
  for (const Format& f : {kMono8, Format{11025, 16, 1}, Format{15999, 16, 2}}) {
    WriterRun run(f, walk(f, 100, 1), o);
    ASSERT_NE(run.writer(), nullptr);
    EXPECT_EQ(run.writer()->Encoder, nullptr);
    EXPECT_EQ(run.writer()->Quality, 4u);
    EXPECT_NE(run.writer()->Trees[0], nullptr);
  }
}

// ---- open and command line ------------------------------------------------

TEST(CSFileOpen, MissingSoundIsReported) {
  // Static so that the callback can reach it without a capture. It outlives one run of the test,
  // hence the clear.
  static std::string message;
  message.clear();
  qovtest::TempDir dir;
  CSFile* h = CSFileOpen(dir.file("none.wav").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         [](const char* text, int32_t code) -> uint8_t {
                           if (code == 2) message = text;
                           return 0;
                         });
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(message, "Error opening the audio input file.");
}

TEST(CSFileCommandline, LevelFlagAndSoundSwitches) {
  struct Case {
    const char* line;
    uint32_t level, p, rate;
    const char* rest;
  };
  for (const Case& c : {Case{"in.wav /L56 /P /R22050 out", 56, 1, 22050, "in.wav out"},
                        Case{"in.wav", 104, 0, 0, "in.wav"}, Case{"/L210 a", 210, 0, 0, "a"}}) {
    char line[128];
    std::strcpy(line, c.line);
    // The start values differ from the expected defaults, so a result that was not written shows
    // up: for a line without switches level must go from 1 to 104 and p from 7 to 0.
    uint32_t level = 1, p = 7, rate = 1, bits = 1, channels = 1, track = 1, raw = 1, skip = 1;
    int32_t start = 1, end = 1;
    CSFileCommandline(line, &level, &p, &rate, &bits, &channels, &start, &end, &track, &raw, &skip);
    EXPECT_EQ(level, c.level) << c.line;
    EXPECT_EQ(p, c.p) << c.line;
    EXPECT_EQ(rate, c.rate) << c.line;
    std::string rest;  // the words left, one space apart
    // strtok skips runs of spaces, so blanks left where a switch was removed do not matter. It
    // also overwrites the line, which is why it comes last.
    for (const char* w = std::strtok(line, " "); w; w = std::strtok(nullptr, " "))
      rest += (rest.empty() ? "" : " ") + std::string(w);
    EXPECT_EQ(rest, c.rest) << c.line;
  }
  // With null for each output the call must neither write through them nor take the switches out
  // of the line.
  char line[] = "x /L5 /P";
  CSFileCommandline(line, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
  EXPECT_STREQ(line, "x /L5 /P");
}

}  // namespace
