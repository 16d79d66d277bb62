#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flic/flic_reader.h"
#include "flic/flic_writer.h"
#include "qovutil/flic.h"
#include "support/flic_fixtures.h"
#include "support/tempdir.h"
#include "util/write_seam.h"

namespace {

using Palette = std::array<uint8_t, 768>;
using qovtest::patternFrame;
using qovtest::testPalette;

constexpr uint16_t kColour256 = 4;
constexpr uint16_t kWordDelta = 7;
constexpr uint16_t kByteDelta = 12;
constexpr uint16_t kByteRun = 15;
constexpr uint16_t kCopy = 16;
// Expected types of a frame the test does not pin down.
const std::vector<uint16_t> kAnyTypes = {0xFFFF};

uint32_t get16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t{b[at + 1]} << 8;
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return get16(b, at) | get16(b, at + 2) << 16;
}

// One frame put: its pixels, its palette (or none), the subchunk types the
// writer should choose.
struct Put {
  std::vector<uint8_t> frame;
  std::optional<Palette> palette;
  std::vector<uint16_t> types;
};

struct Animation {
  uint32_t width;
  uint32_t height;
  std::vector<Put> puts;
};

// A frame with `count` random pixels changed (values from a small set, so
// that runs and repeated pairs appear), on top of `base`.
std::vector<uint8_t> poke(std::vector<uint8_t> base, uint32_t width, uint32_t count,
                          std::mt19937& rng) {
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = rng() % base.size();
    const uint32_t len = 1 + rng() % 12;
    const auto v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 200 + rng() % 3);
    for (uint32_t k = 0; k < len && at + k < base.size() && (at % width) + k < width; ++k)
      base[at + k] = rng() % 3 ? v : static_cast<uint8_t>(rng());
  }
  return base;
}

class FlicWriterTest : public ::testing::Test {
 protected:
  std::string write(const Animation& a, int32_t period = -4000, const std::string& name = "w.flc") {
    const std::string path = dir_.file(name);
    QOVOFlic* o = QOVOFlicCreate(path.c_str(), a.width, a.height, period);
    EXPECT_NE(o, nullptr);
    if (!o) return path;
    for (const Put& p : a.puts)
      EXPECT_EQ(QOVOFlicPutNext(o, p.frame.data(), p.palette ? p.palette->data() : nullptr), 1);
    EXPECT_EQ(o->Error, 0u);
    const uint32_t size = QOVOFlicClose(o);
    EXPECT_EQ(size, std::filesystem::file_size(path));
    return path;
  }

  qovtest::TempDir dir_;
};

// ---- round trips ---------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  Animation (*make)();
};

Animation vgaSequence() {
  Animation a{320, 200, {}};
  const Palette p0 = testPalette(0);
  Palette p1 = p0;
  p1[30] = 1;
  p1[31] = 2;
  a.puts.push_back({patternFrame(320, 200, 0), p0, {kColour256, kByteRun}});
  a.puts.push_back({patternFrame(320, 200, 1), p0, {kByteDelta}});
  a.puts.push_back({patternFrame(320, 200, 1), p0, {}});
  a.puts.push_back({patternFrame(320, 200, 1), p1, {kColour256}});
  a.puts.push_back({qovtest::noiseFrame(320, 200, 7), std::nullopt, {kCopy}});
  a.puts.push_back({patternFrame(320, 200, 2), std::nullopt, {kByteDelta}});
  a.puts.push_back({patternFrame(320, 200, 3), testPalette(9), {kColour256, kByteDelta}});
  return a;
}

// 318 is even but not a multiple of 4: the reader's rows are 320 bytes.
Animation wordDeltaSequence() {
  Animation a{318, 201, {}};
  std::mt19937 rng(5);
  const Palette p0 = testPalette(3);
  const std::vector<uint8_t> f0 = patternFrame(318, 201, 0);
  const std::vector<uint8_t> f1 = poke(f0, 318, 30, rng);
  a.puts.push_back({f0, p0, {kColour256, kByteRun}});
  a.puts.push_back({f1, p0, {kWordDelta}});
  a.puts.push_back({f1, std::nullopt, {}});
  a.puts.push_back({f1, testPalette(4), {kColour256}});
  a.puts.push_back({qovtest::noiseFrame(318, 201, 3), std::nullopt, {kCopy}});
  // Pixel pairs that all change but repeat: the delta still pays.
  a.puts.push_back({patternFrame(318, 201, 6), std::nullopt, {kWordDelta}});
  // Shifted by an odd count, pairs no longer repeat: run-length coding wins.
  a.puts.push_back({patternFrame(318, 201, 11), std::nullopt, {kByteRun}});
  return a;
}

// Tiny frames: no coding beats the raw bytes.
Animation tinySequence() {
  Animation a{2, 1, {}};
  a.puts.push_back({{5, 5}, testPalette(1), {kColour256, kCopy}});
  a.puts.push_back({{5, 6}, testPalette(1), {kCopy}});
  a.puts.push_back({{5, 6}, testPalette(2), {kColour256}});
  return a;
}

// A noisy first frame is stored raw; small changes on it go as deltas.
Animation noisyStartSequence() {
  Animation a{1000, 3, {}};
  std::vector<uint8_t> f = qovtest::noiseFrame(1000, 3, 11);
  a.puts.push_back({f, testPalette(0), {kColour256, kCopy}});
  f[1500] ^= 0x55;
  a.puts.push_back({f, std::nullopt, {kWordDelta}});
  f[0] ^= 1;
  f[2999] ^= 1;
  a.puts.push_back({f, std::nullopt, {kWordDelta}});
  return a;
}

template <uint32_t W, uint32_t H, uint32_t Seed>
Animation sparseSequence() {
  Animation a{W, H, {}};
  std::mt19937 rng(Seed);
  std::vector<uint8_t> f = patternFrame(W, H, Seed);
  a.puts.push_back({f, testPalette(Seed), {kColour256, kByteRun}});
  for (uint32_t i = 0; i < 24; ++i) {
    f = poke(f, W, 1 + rng() % (i % 6 == 5 ? 400 : 25), rng);
    a.puts.push_back({f, std::nullopt, kAnyTypes});
  }
  return a;
}

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name;
}

const RoundTripCase kRoundTrips[] = {
    {"vga_byte_delta", vgaSequence},
    {"word_delta_318", wordDeltaSequence},
    {"tiny_raw", tinySequence},
    {"noisy_start", noisyStartSequence},
    {"sparse_320x200", sparseSequence<320, 200, 1>},
    {"sparse_64x48", sparseSequence<64, 48, 2>},
    {"sparse_6x90", sparseSequence<6, 90, 3>},
    {"sparse_322x5", sparseSequence<322, 5, 4>},
};

class FlicRoundTrip : public FlicWriterTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FlicRoundTrip, ReadsBackEveryFrameAndTheLoopFrame) {
  const Animation a = GetParam().make();
  const std::string path = write(a);
  const std::vector<uint8_t> file = qovtest::readFile(path);
  const size_t n = a.puts.size();

  // What is stored: one frame chunk per put and the loop frame.
  const auto stored = qovtest::listFlicFrames(file);
  ASSERT_EQ(stored.size(), n + 1);
  EXPECT_EQ(get16(file, 6), n);
  EXPECT_EQ(get32(file, 84), stored[1].offset);
  for (size_t i = 0; i < n; ++i)
    if (a.puts[i].types != kAnyTypes) {
      EXPECT_EQ(stored[i].types, a.puts[i].types) << "frame " << i;
    }

  // What the reader sees: the frames and the palette in force.
  const auto frames = qovtest::readFlicFrames(path);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), n);
  Palette palette{};
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const bool colours = a.puts[i].palette && *a.puts[i].palette != palette;
    if (a.puts[i].palette) palette = *a.puts[i].palette;
    EXPECT_EQ((*frames)[i].result, colours || i == 0 ? 2u : 1u);
    EXPECT_EQ((*frames)[i].pixels, a.puts[i].frame);
    EXPECT_EQ((*frames)[i].palette, palette);
  }

  // The loop frame leads back to the first frame and its colours: read it by
  // counting it in the header.
  std::vector<uint8_t> counted = file;
  counted[6] = static_cast<uint8_t>(n + 1);
  counted[7] = static_cast<uint8_t>((n + 1) >> 8);
  const std::string loopPath = dir_.file("loop.flc");
  qovtest::writeFile(loopPath, counted);
  const auto withLoop = qovtest::readFlicFrames(loopPath);
  ASSERT_TRUE(withLoop);
  EXPECT_EQ(withLoop->back().pixels, a.puts[0].frame);
  EXPECT_EQ(withLoop->back().palette, *a.puts[0].palette);
}

INSTANTIATE_TEST_SUITE_P(Animations, FlicRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what is stored --------------------------------------------------------------------------

TEST_F(FlicWriterTest, HeaderFieldsAndPeriods) {
  struct Case {
    uint32_t width, height;
    int32_t period;
    uint32_t speed;
    int32_t precise;
    int32_t readBack;
  };
  const Case cases[] = {
      {320, 200, -3336, 33, -3336, -3336},  // 29.97 frames per second
      {64, 8, -4000, 40, -4000, -4000},
      {64, 8, -50, 0, -50, -50},
      {64, 8, 40, 40, 0, -4000},  // positive: milliseconds
      {64, 8, 0, 0, 0, -20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " period " << c.period);
    Animation a{c.width, c.height, {}};
    for (uint32_t i = 0; i < 3; ++i)
      a.puts.push_back({patternFrame(c.width, c.height, i), testPalette(0), kAnyTypes});
    const std::string path = write(a, c.period);
    const std::vector<uint8_t> h = qovtest::readFile(path);
    const auto stored = qovtest::listFlicFrames(h);
    ASSERT_EQ(stored.size(), 4u);
    const bool vga = c.width == 320 && c.height == 200;
    EXPECT_EQ(get32(h, 0), h.size());
    EXPECT_EQ(get16(h, 4), 0xAF12u);
    EXPECT_EQ(get16(h, 6), 3u);
    EXPECT_EQ(get16(h, 8), c.width);
    EXPECT_EQ(get16(h, 10), c.height);
    EXPECT_EQ(get16(h, 12), 8u);
    EXPECT_EQ(get16(h, 14), 3u);
    EXPECT_EQ(get32(h, 16), c.speed);
    EXPECT_EQ(static_cast<int32_t>(get32(h, 26)), c.precise);
    EXPECT_EQ(get16(h, 38), vga ? 6u : 1u);
    EXPECT_EQ(get16(h, 40), vga ? 5u : 1u);
    EXPECT_EQ(get32(h, 80), 128u);
    EXPECT_EQ(get32(h, 84), 128u + stored[0].size);
    for (size_t at : {18, 20, 22, 24, 30, 36, 42, 60, 79, 88, 127})
      EXPECT_EQ(h[at], 0) << "header byte " << at;

    QOVFlic* r = QOVFlicOpen(path.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FramePeriod, c.readBack);
    EXPECT_EQ(r->FrameCount, 3u);
    QOVFlicClose(r);
  }
}

TEST_F(FlicWriterTest, ExactChunksOfKnownFrames) {
  const Palette p0 = testPalette(0);
  Palette p1 = p0;
  for (int i = 30; i < 39; ++i)
    p1[i] ^= 0x80;  // entries 10-12
  const std::vector<uint8_t> flat(320 * 200, 9);
  Animation a{320, 200, {}};
  a.puts.push_back({flat, p0, {kColour256, kByteRun}});
  a.puts.push_back({flat, p0, {}});
  a.puts.push_back({flat, p1, {kColour256}});
  const std::vector<uint8_t> f = qovtest::readFile(write(a));
  const auto stored = qovtest::listFlicFrames(f);
  ASSERT_EQ(stored.size(), 4u);

  // First frame: every colour in one packet (skip 0, count 0 = 256), then
  // each row as 0 and runs of 127, 127 and 66.
  const size_t first = stored[0].offset;
  EXPECT_EQ(stored[0].chunkSizes, (std::vector<uint32_t>{6 + 2 + 2 + 768, 6 + 200 * 7}));
  EXPECT_EQ(get16(f, first + 16 + 6), 1u);
  EXPECT_EQ(f[first + 16 + 8], 0);
  EXPECT_EQ(f[first + 16 + 9], 0);
  EXPECT_EQ(0, std::memcmp(&f[first + 16 + 10], p0.data(), 768));
  const size_t run = first + 16 + 778 + 6;
  for (uint32_t y = 0; y < 200; ++y) {
    const std::vector<uint8_t> row(f.begin() + run + y * 7, f.begin() + run + y * 7 + 7);
    ASSERT_EQ(row, (std::vector<uint8_t>{0, 127, 9, 127, 9, 66, 9})) << "row " << y;
  }

  // The same frame again: an empty 16-byte frame chunk.
  EXPECT_EQ(stored[1].size, 16u);
  EXPECT_TRUE(stored[1].types.empty());
  EXPECT_EQ(get16(f, stored[1].offset + 4), 0xF1FAu);

  // New colours 10-12 only: one packet, skip 10, count 3.
  const size_t third = stored[2].offset;
  EXPECT_EQ(stored[2].size, 16u + 6 + 2 + 2 + 9);
  EXPECT_EQ(get16(f, third + 16 + 6), 1u);
  EXPECT_EQ(f[third + 16 + 8], 10);
  EXPECT_EQ(f[third + 16 + 9], 3);
  EXPECT_EQ(0, std::memcmp(&f[third + 16 + 10], &p1[30], 9));

  // The loop frame: the old colours back, no pixels.
  EXPECT_EQ(stored[3].types, std::vector<uint16_t>{kColour256});
}

TEST_F(FlicWriterTest, ColourPacketsCoverEachChangedStretch) {
  const Palette p0 = testPalette(0);
  Palette p1 = p0;
  for (int entry : {0, 1, 5, 255})
    p1[entry * 3 + 1] ^= 0xFF;
  uint8_t out[qov::flic::kMaxColourBytes];
  const uint32_t n = qov::flic::encodeColours(p1.data(), p0.data(), false, out);
  std::vector<uint8_t> expected = {3, 0, 0, 2};
  expected.insert(expected.end(), &p1[0], &p1[6]);
  expected.insert(expected.end(), {3, 1});
  expected.insert(expected.end(), &p1[15], &p1[18]);
  expected.insert(expected.end(), {249, 1});
  expected.insert(expected.end(), &p1[765], &p1[768]);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), expected);

  // Every other entry changed: the most packets a palette can need.
  Palette alt = p0;
  for (int e = 0; e < 256; e += 2)
    alt[e * 3] ^= 1;
  EXPECT_EQ(qov::flic::encodeColours(alt.data(), p0.data(), false, out), 2u + 128 * 5);
  EXPECT_LE(qov::flic::encodeColours(alt.data(), p0.data(), true, out), qov::flic::kMaxColourBytes);
}

// ---- encoders against the decoder ---------------------------------------------------------

using Encoder = uint32_t (*)(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint8_t*,
                             uint32_t);

// Encodes the delta from `prev` to `cur`, decodes it onto a copy of `prev`,
// and checks the picture and the capacity rule: the exact size fits, one
// byte less fails.
void checkDelta(Encoder encode, uint16_t type, const std::vector<uint8_t>& prev,
                const std::vector<uint8_t>& cur, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(cur.size() * 3 + 64);
  const uint32_t n =
      encode(cur.data(), prev.data(), width, height, out.data(), static_cast<uint32_t>(out.size()));
  ASSERT_GT(n, 0u);
  std::vector<uint8_t> exact(n);
  EXPECT_EQ(encode(cur.data(), prev.data(), width, height, exact.data(), n), n);
  EXPECT_EQ(encode(cur.data(), prev.data(), width, height, exact.data(), n - 1), 0u);

  std::vector<uint8_t> frame(6 + n);
  frame[0] = static_cast<uint8_t>(6 + n);
  frame[1] = static_cast<uint8_t>((6 + n) >> 8);
  frame[2] = static_cast<uint8_t>((6 + n) >> 16);
  frame[4] = static_cast<uint8_t>(type);
  std::memcpy(frame.data() + 6, out.data(), n);
  std::vector<uint8_t> picture = prev;
  uint8_t palette[768] = {};
  qov::flic::decodeFrame(frame, 1, {picture.data(), width, width, height, palette});
  ASSERT_EQ(picture, cur);
}

TEST(FlicEncoders, DeltasDecodeToTheNewFrame) {
  struct Size {
    uint32_t width, height;
  };
  const Size sizes[] = {{2, 1}, {2, 7}, {4, 4}, {6, 3}, {16, 16}, {256, 3}, {320, 200}, {642, 2}};
  std::mt19937 rng(99);
  for (const Size& s : sizes) {
    for (uint32_t trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " trial " << trial);
      const std::vector<uint8_t> prev = trial % 4 == 0
                                            ? qovtest::noiseFrame(s.width, s.height, trial)
                                            : patternFrame(s.width, s.height, trial);
      std::vector<uint8_t> cur = poke(prev, s.width, 1 + rng() % (trial + 2), rng);
      if (trial % 10 == 9) cur = qovtest::noiseFrame(s.width, s.height, trial + 1000);
      if (cur == prev) cur[rng() % cur.size()] ^= 1;
      checkDelta(qov::flic::encodeWordDelta, kWordDelta, prev, cur, s.width, s.height);
      checkDelta(qov::flic::encodeByteDelta, kByteDelta, prev, cur, s.width, s.height);
    }
  }
}

TEST(FlicEncoders, LongRunsOfEqualAndOfUnchangedPixels) {
  // Rows long enough to need several skips, runs and literals of the
  // largest sizes, and change at the very first and last pixel.
  const uint32_t w = 1200, h = 3;
  std::vector<uint8_t> prev(w * h, 0);
  std::vector<uint8_t> cur = prev;
  for (uint32_t x = 0; x < w; ++x)
    cur[x] = static_cast<uint8_t>(x < 600 ? 7 : x);  // a 600-pixel run, then a literal
  cur[w + 0] = 1;
  cur[w + 700] = 2;  // 700 unchanged between the changes
  cur[2 * w - 1] = 3;
  checkDelta(qov::flic::encodeWordDelta, kWordDelta, prev, cur, w, h);
  checkDelta(qov::flic::encodeByteDelta, kByteDelta, prev, cur, w, h);
}

TEST(FlicEncoders, ManyUnchangedRowsTakeSeveralSkipWords) {
  // A skip word holds at most 16384 rows.
  const uint32_t w = 2, h = 40000;
  std::vector<uint8_t> prev(w * h, 0);
  std::vector<uint8_t> cur = prev;
  cur[w * 39999] = 5;
  cur[w * 16384] = 4;
  checkDelta(qov::flic::encodeWordDelta, kWordDelta, prev, cur, w, h);
}

TEST(FlicEncoders, ByteRunReachingTheRawSizeFails) {
  const std::vector<uint8_t> flat(64, 3);
  std::vector<uint8_t> out(64);
  // 8 rows of 0, 8, 3.
  EXPECT_EQ(qov::flic::encodeByteRun(flat.data(), 8, 8, out.data(), 63), 24u);
  EXPECT_EQ(qov::flic::encodeByteRun(flat.data(), 8, 8, out.data(), 23), 0u);
  const std::vector<uint8_t> noise = qovtest::noiseFrame(8, 8, 5);
  EXPECT_EQ(qov::flic::encodeByteRun(noise.data(), 8, 8, out.data(), 63), 0u);
}

// ---- creation and errors ----------------------------------------------------------------------

TEST_F(FlicWriterTest, CreateRefusesSizesItCannotStore) {
  struct Case {
    uint32_t width, height;
    bool created;
  };
  const Case cases[] = {{317, 10, false},  {0, 10, false},    {10, 0, false},
                        {65536, 2, false}, {2, 65536, false}, {2, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    QOVOFlic* o = QOVOFlicCreate(dir_.file("c.flc").c_str(), c.width, c.height, -4000);
    EXPECT_EQ(o != nullptr, c.created);
    if (o) {
      EXPECT_EQ(QOVOFlicClose(o), 128u);  // nothing put: the header alone
    }
  }
  EXPECT_EQ(QOVOFlicCreate(dir_.file("no/such/folder/c.flc").c_str(), 2, 2, -4000), nullptr);
  EXPECT_EQ(QOVOFlicCreate(nullptr, 2, 2, -4000), nullptr);
  EXPECT_EQ(QOVOFlicPutNext(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QOVOFlicClose(nullptr), 0u);
}

TEST_F(FlicWriterTest, NameWithoutExtensionGetsFlc) {
  QOVOFlic* o = QOVOFlicCreate(dir_.file("movie").c_str(), 4, 2, -4000);
  ASSERT_NE(o, nullptr);
  const std::vector<uint8_t> f(8, 1);
  EXPECT_EQ(QOVOFlicPutNext(o, f.data(), testPalette(0).data()), 1);
  QOVOFlicClose(o);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("movie.flc")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("movie")));
  QOVFlic* r = QOVFlicOpen(dir_.file("movie").c_str());
  ASSERT_NE(r, nullptr);
  QOVFlicClose(r);
}

TEST_F(FlicWriterTest, ShortWritesSetTheErrorFlag) {
  // Every write to /dev/full fails; the 64000-byte buffer spills on the
  // first raw 320 x 200 frame.
  const std::string link = dir_.file("full.flc");
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  QOVOFlic* o = QOVOFlicCreate(link.c_str(), 320, 200, -4000);
  ASSERT_NE(o, nullptr);
  const std::vector<uint8_t> noise = qovtest::noiseFrame(320, 200, 1);
  EXPECT_EQ(QOVOFlicPutNext(o, noise.data(), testPalette(0).data()), 0);
  EXPECT_EQ(o->Error, 1u);
  const std::vector<uint8_t> other = qovtest::noiseFrame(320, 200, 2);
  EXPECT_EQ(QOVOFlicPutNext(o, other.data(), nullptr), 0);
  EXPECT_EQ(o->Error, 1u);
  QOVOFlicClose(o);
}

// Six noise frames at 320 x 200 are stored raw, so the 64000-byte buffer
// spills from the first frame on; the close writes the rest, the loop frame
// and the header again. A full file system anywhere in that is reported,
// and the close tells what is on disk.
TEST_F(FlicWriterTest, AFullFileSystemIsReportedAtTheFrameOrTheClose) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 6; ++i)
    frames.push_back(qovtest::noiseFrame(320, 200, i + 1));
  const std::string name = dir_.file("full.flc");
  // Returns the number of the first frame put that reported the failure (6:
  // none did) and the result of the close.
  auto writeAll = [&](uint64_t limit, uint32_t& firstFailed) {
    if (limit == UINT64_MAX)
      qov::util::clearWriteLimit();
    else
      qov::util::setWriteLimit(limit);
    QOVOFlic* o = QOVOFlicCreate(name.c_str(), 320, 200, -4000);
    EXPECT_NE(o, nullptr);
    firstFailed = 6;
    for (uint32_t i = 0; i < 6; ++i)
      if (QOVOFlicPutNext(o, frames[i].data(), testPalette(i).data()) == 0 && firstFailed == 6)
        firstFailed = i;
    return qov::flic::closeWriter(o);
  };
  struct Unlimit {
    ~Unlimit() { qov::util::clearWriteLimit(); }
  } unlimit;

  uint32_t firstFailed = 0;
  const qov::flic::CloseResult whole = writeAll(UINT64_MAX, firstFailed);
  const uint64_t writes = qov::util::bytesWrittenSinceReset();
  const uint64_t size = std::filesystem::file_size(name);
  ASSERT_TRUE(whole.complete);
  ASSERT_EQ(whole.onDisk, size);
  ASSERT_EQ(writes, size + 128);  // the header is written twice

  struct Case {
    uint64_t limit;
    uint32_t firstFailed;
    uint64_t onDisk;
  };
  const Case cases[] = {
      {0, 0, 0},                // at the first frame
      {300, 0, 300},            // in the first frame
      {200000, 3, 200000},      // in the middle of the stream
      {size - 1, 6, size - 1},  // the loop frame's last byte, at the close
      {writes - 1, 6, size},    // the header rewritten at the close
      {writes, 6, size},        // every byte written, but putting it on disk fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    const qov::flic::CloseResult closed = writeAll(c.limit, firstFailed);
    EXPECT_FALSE(closed.complete);
    EXPECT_EQ(firstFailed, c.firstFailed);
    EXPECT_EQ(closed.onDisk, c.onDisk);
    EXPECT_EQ(closed.onDisk, std::filesystem::file_size(name));
  }
}

// ---- an independent decoder ------------------------------------------------------------------

// Every kind of change GStreamer's decoder shows: run-length first frames,
// both deltas, palette changes with and without new pixels, and a change of
// the whole picture. It leaves out raw frames and frames without subchunks,
// which that decoder does not show (it reports raw subchunks as
// unimplemented and emits no picture for an empty frame).
Animation gstSequence(uint32_t width, uint32_t height) {
  Animation a{width, height, {}};
  std::mt19937 rng(width);
  std::vector<uint8_t> f = patternFrame(width, height, 0);
  a.puts.push_back({f, testPalette(0), kAnyTypes});
  f = poke(f, width, 20, rng);
  a.puts.push_back({f, testPalette(0), kAnyTypes});
  f = poke(f, width, 60, rng);
  a.puts.push_back({f, testPalette(1), kAnyTypes});
  a.puts.push_back({f, testPalette(2), kAnyTypes});
  f = patternFrame(width, height, 11);
  a.puts.push_back({f, std::nullopt, kAnyTypes});
  f = poke(f, width, 5, rng);
  a.puts.push_back({f, std::nullopt, kAnyTypes});
  return a;
}

TEST_F(FlicWriterTest, GStreamerDecodesOurFilesFrameExactly) {
  struct Size {
    uint32_t width, height;
  };
  std::set<uint16_t> seen;
  for (const Size s : {Size{320, 200}, Size{318, 201}, Size{64, 48}, Size{322, 7}}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const Animation a = gstSequence(s.width, s.height);
    const std::string path = write(a);
    const auto stored = qovtest::listFlicFrames(qovtest::readFile(path));
    for (const auto& f : stored) {
      ASSERT_FALSE(f.types.empty());
      ASSERT_NE(f.types.back(), kCopy);
      seen.insert(f.types.begin(), f.types.end());
    }
    std::vector<std::vector<uint8_t>> frames;
    std::string error;
    ASSERT_TRUE(qovtest::gstDecodeFlic(path, a.width, a.height, frames, error)) << error;
    // The loop frame is decoded as one more picture: the first again.
    ASSERT_EQ(frames.size(), a.puts.size() + 1);
    Palette palette{};
    for (size_t i = 0; i < a.puts.size(); ++i) {
      if (a.puts[i].palette) palette = *a.puts[i].palette;
      ASSERT_EQ(frames[i], qovtest::flicToRgb(a.puts[i].frame, palette.data())) << "frame " << i;
    }
    ASSERT_EQ(frames.back(), qovtest::flicToRgb(a.puts[0].frame, a.puts[0].palette->data()));
  }
  EXPECT_EQ(seen, (std::set<uint16_t>{kColour256, kWordDelta, kByteDelta, kByteRun}));
}

}  // namespace
