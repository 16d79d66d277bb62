#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qovutil/flic.h"
#include "support/flic_fixtures.h"
#include "support/tempdir.h"

namespace {

using qovtest::FlicBytes;
using qovtest::FlicChunk;
using qovtest::FlicFile;
using qovtest::FlicFrame;
using qovtest::kFlcMagic;
using qovtest::kFliMagic;

constexpr uint16_t kColour256 = 4;
constexpr uint16_t kWordDelta = 7;
constexpr uint16_t kColour64 = 11;
constexpr uint16_t kByteDelta = 12;
constexpr uint16_t kBlack = 13;
constexpr uint16_t kByteRun = 15;
constexpr uint16_t kCopy = 16;
constexpr uint16_t kPostageStamp = 18;

std::vector<uint8_t> iota(size_t n, uint8_t from = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(from + i);
  return v;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts)
    v.insert(v.end(), p.begin(), p.end());
  return v;
}

FlicChunk chunk(uint16_t type, std::vector<uint8_t> data) {
  return qovtest::flicChunk(type, std::move(data));
}

FlicFrame frame(std::vector<FlicChunk> chunks) {
  return qovtest::flicFrame(std::move(chunks));
}

FlicFile flic(uint16_t magic, uint16_t width, uint16_t height, std::vector<FlicFrame> frames) {
  FlicFile f;
  f.magic = magic;
  f.width = width;
  f.height = height;
  f.frames = std::move(frames);
  return f;
}

// An open reader with a frame buffer of exactly Pitch x Rows bytes, so that a
// write past it lands in the sanitizer's redzone. The buffer starts as 0xCD
// to show what the reader clears.
class Reader {
 public:
  explicit Reader(const std::string& path) : f_(QOVFlicOpen(path.c_str())) {
    if (f_) buffer_.assign(static_cast<size_t>(f_->Pitch) * f_->Rows, 0xCD);
  }
  ~Reader() { QOVFlicClose(f_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  QOVFlic* operator->() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  uint32_t next() { return QOVFlicGetNext(f_, buffer_.data()); }
  uint32_t go(uint32_t n) { return QOVFlicGoto(f_, n, buffer_.data()); }
  const std::vector<uint8_t>& buffer() const { return buffer_; }
  std::vector<uint8_t> visible() const {
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < f_->Height; ++y) {
      const auto row = buffer_.begin() + static_cast<ptrdiff_t>(y) * f_->Pitch;
      v.insert(v.end(), row, row + f_->Width);
    }
    return v;
  }
  std::array<uint8_t, 3> colour(uint32_t i) const {
    return {f_->Palette[i * 3], f_->Palette[i * 3 + 1], f_->Palette[i * 3 + 2]};
  }

 private:
  QOVFlic* f_;
  std::vector<uint8_t> buffer_;
};

class FlicReaderTest : public ::testing::Test {
 protected:
  std::string save(const std::vector<uint8_t>& bytes, const std::string& name = "t.flc") {
    const std::string path = dir_.file(name);
    qovtest::writeFile(path, bytes);
    return path;
  }
  std::string save(const FlicFile& f, const std::string& name = "t.flc") {
    return save(qovtest::buildFlic(f), name);
  }

  // Writes frames with our writer (palette 0 on every frame, palette 1 on
  // frames listed in `newPalette`).
  std::string writeAnimation(uint32_t width, uint32_t height,
                             const std::vector<std::vector<uint8_t>>& frames,
                             const std::vector<size_t>& newPalette = {}) {
    const std::string path = dir_.file("anim.flc");
    QOVOFlic* o = QOVOFlicCreate(path.c_str(), width, height, -4000);
    EXPECT_NE(o, nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
      uint32_t seed = 0;
      for (size_t k : newPalette)
        if (k <= i) seed = static_cast<uint32_t>(k + 1);
      EXPECT_EQ(QOVOFlicPutNext(o, frames[i].data(), qovtest::testPalette(seed).data()), 1);
    }
    QOVOFlicClose(o);
    return path;
  }

  qovtest::TempDir dir_;
};

// ---- subchunk decoding on hand-made streams ----------------------------------

struct ChunkCase {
  const char* name;
  FlicFile file;
  std::vector<uint8_t> expected;  // visible pixels after the last frame
  std::vector<std::pair<uint32_t, std::array<uint8_t, 3>>> colours;
  std::vector<uint32_t> results;  // GetNext result per frame
};

const std::vector<uint8_t> kOnes(18, 1);  // a 6 x 3 picture of index 1

// The streams are laid out one row, line or packet per source line.
// clang-format off
std::vector<ChunkCase> chunkCases() {
  std::vector<ChunkCase> cases;

  cases.push_back({"byte run: runs and literals per row",
      flic(kFlcMagic, 6, 3, {frame({chunk(kByteRun, FlicBytes()
          .u8(0).u8(3).u8(7).u8(0xFD).bytes({1, 2, 3})
          .u8(0).u8(6).u8(9)
          .u8(0).u8(0xFE).bytes({4, 5}).u8(4).u8(6))})}),
      {7, 7, 7, 1, 2, 3,  9, 9, 9, 9, 9, 9,  4, 5, 6, 6, 6, 6}, {}, {1}});

  cases.push_back({"byte run: count -128 copies 128 bytes",
      flic(kFlcMagic, 130, 1, {frame({chunk(kByteRun, FlicBytes()
          .u8(0).u8(0x80).bytes(iota(128)).u8(2).u8(0xEE))})}),
      join({iota(128), {0xEE, 0xEE}}), {}, {1}});

  cases.push_back({"copy: a whole frame as it is",
      flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, iota(18))})}),
      iota(18), {}, {1}});

  cases.push_back({"black clears the picture",
      flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({chunk(kBlack, {})})}),
      std::vector<uint8_t>(18, 0), {}, {1, 1}});

  cases.push_back({"byte delta: first row, copies and runs",
      flic(kFliMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({chunk(kByteDelta, FlicBytes()
          .u16(1).u16(2)                          // first row 1, 2 lines
          .u8(2).u8(1).u8(2).bytes({5, 6})        // 2 packets: skip 1, copy 2
                .u8(1).u8(0xFE).u8(9)             //   skip 1, 2 x 9
          .u8(0))})}),                            // no packets
      {1, 1, 1, 1, 1, 1,  1, 5, 6, 1, 9, 9,  1, 1, 1, 1, 1, 1}, {}, {1, 1}});

  cases.push_back({"byte delta: count -128 stores 128 bytes",
      flic(kFliMagic, 130, 1, {frame({chunk(kByteDelta, FlicBytes()
          .u16(0).u16(1).u8(1).u8(1).u8(0x80).u8(3))})}),
      join({{0}, std::vector<uint8_t>(128, 3), {0}}), {}, {1}});

  cases.push_back({"word delta: row skips, word copies and repeated pairs",
      flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({chunk(kWordDelta, FlicBytes()
          .u16(2)                                 // 2 lines
          .u16(0xFFFF).u16(1)                     // skip 1 row, 1 packet
          .u8(2).u8(1).bytes({0xAB, 0xCD})        //   skip 2, copy 1 pair
          .u16(2)                                 // 2 packets
          .u8(0).u8(0xFE).u16(0x0807)             //   2 x the pair 07 08
          .u8(0).u8(1).bytes({5, 6}))})}),        //   copy 1 pair
      {1, 1, 1, 1, 1, 1,  1, 1, 0xAB, 0xCD, 1, 1,  7, 8, 7, 8, 5, 6}, {}, {1, 1}});

  // The last-byte word fills the picture's last column (4 of a 5-wide
  // picture), not the last byte of the padded row.
  cases.push_back({"word delta: last-byte words of an odd width",
      flic(kFlcMagic, 5, 2, {frame({chunk(kWordDelta, FlicBytes()
          .u16(2)
          .u16(0x8042).u16(1).u8(0).u8(2).bytes({1, 2, 3, 4})
          .u16(0x8043).u16(0))})}),
      {1, 2, 3, 4, 0x42,  0, 0, 0, 0, 0x43}, {}, {1}});

  cases.push_back({"256-level colours: skips between packets",
      flic(kFlcMagic, 2, 1, {frame({chunk(kColour256, FlicBytes()
          .u16(2)
          .u8(1).u8(2).bytes({10, 11, 12, 20, 21, 22})
          .u8(3).u8(1).bytes({30, 31, 32}))})}),
      {0, 0},
      {{0, {0, 0, 0}}, {1, {10, 11, 12}}, {2, {20, 21, 22}}, {3, {0, 0, 0}}, {6, {30, 31, 32}}},
      {2}});

  cases.push_back({"64-level colours are widened",
      flic(kFliMagic, 2, 1, {frame({chunk(kColour64, FlicBytes()
          .u16(1).u8(0).u8(2).bytes({0, 32, 63, 16, 1, 2}))})}),
      {0, 0}, {{0, {0, 130, 255}}, {1, {65, 4, 8}}}, {2}});

  {
    FlicBytes all;
    all.u16(1).u8(0).u8(0);
    for (uint32_t i = 0; i < 256; ++i) all.u8(i).u8(255 - i).u8(i / 2);
    cases.push_back({"a colour packet of count 0 loads 256 entries",
        flic(kFlcMagic, 2, 1, {frame({chunk(kColour256, all)})}),
        {0, 0}, {{0, {0, 255, 0}}, {128, {128, 127, 64}}, {255, {255, 0, 127}}}, {2}});
  }

  cases.push_back({"colour entries past 255 are ignored",
      flic(kFlcMagic, 2, 1, {frame({chunk(kColour256, FlicBytes()
          .u16(1).u8(250).u8(10).fill(30, 7))})}),
      {0, 0}, {{249, {0, 0, 0}}, {250, {7, 7, 7}}, {255, {7, 7, 7}}}, {2}});

  cases.push_back({"colour packet counts 0 and above 0x8000 load nothing",
      flic(kFlcMagic, 2, 1, {frame({
          chunk(kColour256, FlicBytes().u16(0).u8(0).u8(1).bytes({1, 2, 3})),
          chunk(kColour64, FlicBytes().u16(0x8001).u8(0).u8(1).bytes({1, 2, 3}))})}),
      {0, 0}, {{0, {0, 0, 0}}}, {2}});

  cases.push_back({"a colour packet cut short leaves its entries",
      flic(kFlcMagic, 2, 1, {frame({chunk(kColour256, FlicBytes()
          .u16(2)
          .u8(0).u8(1).bytes({5, 5, 5})
          .u8(0).u8(3).bytes({6, 6, 6, 7, 7, 7}))})}),
      {0, 0}, {{0, {5, 5, 5}}, {1, {0, 0, 0}}, {2, {0, 0, 0}}}, {2}});

  cases.push_back({"postage stamps and unknown subchunks are skipped",
      flic(kFlcMagic, 6, 3, {frame({chunk(kPostageStamp, iota(10, 50)), chunk(0x1234, iota(3)),
                                    chunk(kCopy, iota(18))})}),
      iota(18), {}, {1}});

  {
    ChunkCase c{"a subchunk longer than the frame data is cut there",
        flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, iota(18))})}),
        iota(18), {}, {1}};
    c.file.frames[0].chunks[0].size = 1000;
    cases.push_back(c);
  }

  {
    ChunkCase c{"a subchunk shorter than its header ends the frame",
        flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}),
                               frame({chunk(kBlack, {}), chunk(kCopy, iota(18))})}),
        kOnes, {}, {1, 1}};
    c.file.frames[1].chunks[0].size = 3;
    cases.push_back(c);
  }

  {
    ChunkCase c{"the subchunk count limits the walk",
        flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}),
                               frame({chunk(kPostageStamp, {}), chunk(kCopy, iota(18))})}),
        kOnes, {}, {1, 1}};
    c.file.frames[1].count = 1;
    cases.push_back(c);
  }

  // 6 x 3 has pitch 8 and 4 rows: runs may reach the padding but not pass it.
  cases.push_back({"byte runs past the pitch are dropped",
      flic(kFlcMagic, 6, 3, {frame({chunk(kByteRun, FlicBytes()
          .u8(0).u8(9).u8(5)
          .u8(0).u8(8).u8(4)
          .u8(0).u8(0xFE).bytes({1, 2}).u8(5).u8(3))})}),
      {0, 0, 0, 0, 0, 0,  4, 4, 4, 4, 4, 4,  1, 2, 3, 3, 3, 3}, {}, {1}});

  cases.push_back({"delta packets outside the picture are dropped",
      flic(kFliMagic, 6, 3, {
          frame({chunk(kCopy, kOnes)}),
          frame({chunk(kByteDelta, FlicBytes()
              .u16(2).u16(3)                            // rows 2, 3 (padding), 4 (none)
              .u8(2).u8(7).u8(2).bytes({9, 9})          //   past the pitch
                    .u8(0).u8(0xFF).u8(9)
              .u8(1).u8(0).u8(0xFA).u8(9)
              .u8(1).u8(0).u8(0xFA).u8(9))}),
          frame({chunk(kWordDelta, FlicBytes()
              .u16(3)
              .u16(1).u8(7).u8(0xFF).u16(0x0909)        // past the pitch
              .u16(0xFF9C).u16(1).u8(0).u8(0xFD).u16(0x0909)  // 100 rows down
              .u16(1).u8(200).u8(2).fill(4, 9))}),
          frame({chunk(kByteDelta, FlicBytes()
              .u16(0xFFFF).u16(1).u8(1).u8(0).u8(0xFA).u8(9))})}),
      kOnes, {}, {1, 1, 1, 1}});

  cases.push_back({"byte delta line counts 0 and above 0x8000 change nothing",
      flic(kFliMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({
          chunk(kByteDelta, FlicBytes().u16(0).u16(0).u8(1).u8(0).u8(0xFA).u8(9)),
          chunk(kByteDelta, FlicBytes().u16(0).u16(0x8001).u8(1).u8(0).u8(0xFA).u8(9))})}),
      kOnes, {}, {1, 1}});

  cases.push_back({"copy data cut short fills whole rows only",
      flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, iota(10))})}),
      join({iota(6), std::vector<uint8_t>(12, 0)}), {}, {1}});

  cases.push_back({"byte run data cut short keeps what was whole",
      flic(kFlcMagic, 6, 3, {frame({chunk(kByteRun, FlicBytes()
          .u8(0).u8(6).u8(8)
          .u8(0).u8(2).u8(4).u8(0xFC).bytes({1, 2}))})}),
      {8, 8, 8, 8, 8, 8,  4, 4, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0}, {}, {1}});

  cases.push_back({"a delta cut inside a copy keeps the packets before it",
      flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({chunk(kWordDelta, FlicBytes()
          .u16(2)
          .u16(1).u8(0).u8(0xFF).u16(0x0303)
          .u16(1).u8(0).u8(3).bytes({4, 4}))})}),
      {3, 3, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1,  1, 1, 1, 1, 1, 1}, {}, {1, 1}});

  {
    ChunkCase c{"a frame size below its header skips only the header",
        flic(kFlcMagic, 6, 3, {frame({}), frame({chunk(kCopy, iota(18))})}),
        iota(18), {}, {1, 1}};
    c.file.frames[0].size = 8;
    cases.push_back(c);
  }

  return cases;
}
// clang-format on

TEST_F(FlicReaderTest, DecodesEachSubchunkKindAndStaysInsideOnDamage) {
  for (const ChunkCase& c : chunkCases()) {
    SCOPED_TRACE(c.name);
    Reader r(save(c.file, c.file.magic == kFliMagic ? "t.fli" : "t.flc"));
    ASSERT_TRUE(r);
    std::vector<uint32_t> results;
    for (size_t i = 0; i < c.file.frames.size(); ++i)
      results.push_back(r.next());
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(r.visible(), c.expected);
    for (const auto& [index, rgb] : c.colours)
      EXPECT_EQ(r.colour(index), rgb) << "entry " << index;
  }
}

TEST_F(FlicReaderTest, LastFrameSizeIsTheStoredSizeLessTheHeader) {
  FlicFile f = flic(kFlcMagic, 6, 3,
                    {frame({chunk(kCopy, kOnes)}), frame({}), frame({chunk(kCopy, kOnes)})});
  f.frames[2].size = 100000;
  Reader r(save(f));
  ASSERT_TRUE(r);
  r.next();
  EXPECT_EQ(r->LastFrameSize, 6u + 18u);
  r.next();
  EXPECT_EQ(r->LastFrameSize, 0u);
  r.next();
  EXPECT_EQ(r->LastFrameSize, 100000u - 16u);
  EXPECT_EQ(r->FramesDone, 3u);
}

// ---- header --------------------------------------------------------------------------

struct PeriodCase {
  uint16_t magic;
  uint32_t speed;
  int32_t precise;
  int32_t period;
};

TEST_F(FlicReaderTest, FramePeriodFromSpeedAndPrecisePeriod) {
  const PeriodCase cases[] = {
      {kFlcMagic, 0, 0, -20000},
      {kFlcMagic, 40, 0, -4000},
      {kFlcMagic, 40, -4004, -4004},
      {kFlcMagic, 40, -3990, -4000},  // quotient 39: not this speed
      {kFlcMagic, 40, 4004, -4000},   // only negative values count
      {kFlcMagic, 33, -3336, -3336},
      // Periods under 1 ms: speed 0 and a precise period whose quotient is 0.
      {kFlcMagic, 0, -4, -4},
      {kFlcMagic, 30000, 0, -3000000},
      {kFlcMagic, 30001, 0, -20000},
      {kFliMagic, 5, 0, -7142},
      {kFliMagic, 5, -4004, -7142},  // FLI has no precise period
      {kFliMagic, 0, 0, -20000},
      {kFliMagic, 2100, 0, -3000000},
      {kFliMagic, 2101, 0, -20000},
      {kFliMagic, 42950, 0, -467},  // 42950 x 100000 wraps in 32 bits
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.magic << std::dec << " speed " << c.speed
                                    << " precise " << c.precise);
    FlicFile f = flic(c.magic, 2, 2, {frame({})});
    f.speed = c.speed;
    f.precisePeriod = c.precise;
    Reader r(save(f));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FramePeriod, c.period);
  }
}

TEST_F(FlicReaderTest, OpenChecksTheHeader) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool opens;
  };
  auto set16 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const Case cases[] = {
      {"plain FLC", [](auto&) {}, true},
      {"plain FLI", [&](auto& b) { set16(b, 4, kFliMagic); }, true},
      {"empty", [](auto& b) { b.clear(); }, false},
      {"127-byte header", [](auto& b) { b.resize(127); }, false},
      {"header only", [](auto& b) { b.resize(128); }, true},
      {"unknown magic", [&](auto& b) { set16(b, 4, 0xAF13); }, false},
      {"FLC width 8192", [&](auto& b) { set16(b, 8, 8192); }, true},
      {"FLC width 8193", [&](auto& b) { set16(b, 8, 8193); }, false},
      {"FLC height 8193", [&](auto& b) { set16(b, 10, 8193); }, false},
      {"FLC depth 16", [&](auto& b) { set16(b, 12, 16); }, false},
      {"FLI depth 16",
       [&](auto& b) {
         set16(b, 4, kFliMagic);
         set16(b, 12, 16);
       },
       true},
      {"FLI width 9000",
       [&](auto& b) {
         set16(b, 4, kFliMagic);
         set16(b, 8, 9000);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = qovtest::buildFlic(flic(kFlcMagic, 4, 4, {frame({})}));
    c.change(bytes);
    Reader r(save(bytes));
    EXPECT_EQ(static_cast<bool>(r), c.opens);
  }
}

TEST_F(FlicReaderTest, OpenFillsTheRecord) {
  FlicFile f = flic(kFlcMagic, 321, 201, {frame({}), frame({}), frame({})});
  f.gap = 40;
  f.frameCount = 2;
  const std::vector<uint8_t> bytes = qovtest::buildFlic(f);
  Reader r(save(bytes));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Width, 321u);
  EXPECT_EQ(r->Height, 201u);
  EXPECT_EQ(r->Pitch, 324u);
  EXPECT_EQ(r->Rows, 204u);
  EXPECT_EQ(r->FrameCount, 2u);
  EXPECT_EQ(r->FileSize, bytes.size());
  EXPECT_EQ(r->FirstFrameOffset, 168u);
  EXPECT_EQ(r->FramesDone, 0u);

  FlicFile fli = f;
  fli.magic = kFliMagic;
  fli.gap = 0;
  Reader r2(save(fli, "t.fli"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->FirstFrameOffset, 128u);
}

TEST_F(FlicReaderTest, NamesWithoutExtensionTryFlcThenFli) {
  const FlicFile a = flic(kFlcMagic, 2, 2, {frame({})});
  FlicFile b = flic(kFliMagic, 4, 4, {frame({})});
  save(a, "both.flc");
  save(b, "both.fli");
  save(b, "onlyfli.fli");
  save(a, "anim.dat");
  struct Case {
    const char* given;
    const char* opened;  // nullptr: does not open
    uint32_t width;
  };
  const Case cases[] = {
      {"both", "both.flc", 2}, {"onlyfli", "onlyfli.fli", 4}, {"anim.dat", "anim.dat", 2},
      {"anim", nullptr, 0},    {"missing", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    QOVFlic* f = QOVFlicOpen(dir_.file(c.given).c_str());
    if (!c.opened) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Width, c.width);
    char dest[260] = {};
    const char* own = QOVFlicGetName(f, dest);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own), dir_.file(c.opened));
    EXPECT_EQ(std::string(dest), dir_.file(c.opened));
    EXPECT_EQ(QOVFlicGetName(f, nullptr), own);
    QOVFlicClose(f);
  }
  EXPECT_EQ(QOVFlicGetName(nullptr, nullptr), nullptr);
  EXPECT_EQ(QOVFlicOpen(nullptr), nullptr);
}

TEST_F(FlicReaderTest, NullAndFilelessHandlesFail) {
  uint8_t buffer[16] = {};
  EXPECT_EQ(QOVFlicGetNext(nullptr, buffer), 0u);
  EXPECT_EQ(QOVFlicGoto(nullptr, 1, buffer), 0u);
  EXPECT_EQ(QOVFlicGetPalette(nullptr), nullptr);
  QOVFlicClose(nullptr);
}

// ---- frame buffer, looping, seeking ----------------------------------------------------------

TEST_F(FlicReaderTest, FirstFrameLeavesThePaddingClear) {
  // Each row is 324 bytes of runs: the run reaches into the 3 padding bytes,
  // which are cleared once the frame is done; the 3 padding rows too.
  FlicBytes rows;
  for (int y = 0; y < 201; ++y)
    rows.u8(0).u8(127).u8(5).u8(127).u8(5).u8(70).u8(5);
  Reader r(save(flic(kFlcMagic, 321, 201,
                     {frame({chunk(kByteRun, rows)}), frame({chunk(kCopy, iota(321 * 201))})})));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Pitch, 324u);
  ASSERT_EQ(r->Rows, 204u);
  EXPECT_EQ(r.next(), 1u);
  for (uint32_t y = 0; y < 204; ++y)
    for (uint32_t x = 0; x < 324; ++x)
      ASSERT_EQ(r.buffer()[y * 324 + x], y < 201 && x < 321 ? 5 : 0) << x << "," << y;
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.visible(), iota(321 * 201));
  for (uint32_t y = 0; y < 204; ++y)
    for (uint32_t x = 321; x < 324; ++x)
      ASSERT_EQ(r.buffer()[y * 324 + x], 0) << x << "," << y;
}

TEST_F(FlicReaderTest, AfterTheLastFrameTheFirstIsDecodedFromAClearBuffer) {
  // The first frame is only a delta, so it shows the buffer it starts from.
  FlicFile f = flic(kFliMagic, 6, 3,
                    {frame({chunk(kByteDelta, FlicBytes().u16(1).u16(1).u8(1).u8(2).u8(0xFE).u8(7)),
                            chunk(kColour64, FlicBytes().u16(1).u8(0).u8(1).bytes({63, 0, 0}))}),
                     frame({chunk(kCopy, kOnes)}), frame({}), frame({chunk(kBlack, {})})});
  f.frameCount = 3;  // the fourth frame plays the loop frame and is never read
  Reader r(save(f, "t.fli"));
  ASSERT_TRUE(r);
  const std::vector<uint8_t> first = {0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(r.next(), 2u);
  EXPECT_EQ(r.visible(), first);
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.visible(), kOnes);
  EXPECT_EQ(r->FramesDone, 3u);
  EXPECT_EQ(r.next(), 2u);
  EXPECT_EQ(r.visible(), first);
  EXPECT_EQ(r->FramesDone, 1u);
}

TEST_F(FlicReaderTest, GotoDecodesFromTheStartWhenGoingBack) {
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 5; ++i)
    frames.push_back(qovtest::patternFrame(34, 10, i * 7));
  const std::string path = writeAnimation(34, 10, frames, {3});
  Reader r(path);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->FrameCount, 5u);

  struct Step {
    uint32_t to;
    uint32_t result;
    uint32_t done;  // frames done afterwards; the picture is frame done - 1
  };
  const Step steps[] = {
      {2, 2, 2},   // frame 1 carries the first colours
      {2, 2, 2},   // the same number decodes again from the start
      {3, 1, 3},   // onwards: no colours on frame 3
      {4, 2, 4},   // frame 4 has new colours
      {99, 1, 5},  // beyond the end: the last frame
      {1, 2, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "goto " << s.to);
    EXPECT_EQ(r.go(s.to), s.result);
    EXPECT_EQ(r->FramesDone, s.done);
    EXPECT_EQ(r.visible(), frames[s.done - 1]);
  }

  // Goto 0 only rewinds: the picture stays until the next frame is read.
  EXPECT_EQ(r.go(0), 1u);
  EXPECT_EQ(r->FramesDone, 0u);
  EXPECT_EQ(r.visible(), frames[0]);
  EXPECT_EQ(r.next(), 2u);
  EXPECT_EQ(r.visible(), frames[0]);
}

TEST_F(FlicReaderTest, GotoStopsAtAMissingFrame) {
  FlicFile f = flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)})});
  f.frameCount = 4;
  Reader r(save(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r.go(3), 0u);
  EXPECT_EQ(r->FramesDone, 1u);
  EXPECT_EQ(r.visible(), kOnes);
}

// Frames whose data the file does not hold. A frame that claims at most 4
// bytes more than the file holds decodes what is there (a raw picture its
// whole rows); one that claims more fails but is counted, the picture stays,
// and the claimed size is never allocated (a claim of 4 GiB in a file of a
// few hundred bytes fails at once, however much memory the machine would
// give). Nothing past the file is read, and its end stops the next call.
TEST_F(FlicReaderTest, FramesRunningPastTheFileEnd) {
  const uint32_t kWhole = 16 + 6 + 18;  // the second frame's real size
  const std::vector<uint8_t> kRowsBeforeTheCut = join({iota(12), std::vector<uint8_t>(6, 1)});
  struct Case {
    const char* name;
    uint32_t secondSize;  // the second frame's size field
    size_t cut;           // bytes cut off the end of the file
    uint32_t result;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"one byte more than the file holds", kWhole + 1, 0, 1, iota(18)},
      {"four bytes more", kWhole + 4, 0, 1, iota(18)},
      {"the picture cut two bytes short", kWhole, 2, 1, kRowsBeforeTheCut},
      {"cut two bytes short and two bytes claimed", kWhole + 2, 2, 1, kRowsBeforeTheCut},
      {"five bytes more", kWhole + 5, 0, 0, kOnes},
      {"cut five bytes inside the second frame", kWhole, 5, 0, kOnes},
      {"a size of 4 GiB", 0xFFFFFFF0u, 0, 0, kOnes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlicFile f =
        flic(kFlcMagic, 6, 3, {frame({chunk(kCopy, kOnes)}), frame({chunk(kCopy, iota(18))})});
    f.frames[1].size = c.secondSize;
    f.frameCount = 3;
    std::vector<uint8_t> bytes = qovtest::buildFlic(f);
    bytes.resize(bytes.size() - c.cut);
    Reader r(save(bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.next(), 1u);
    EXPECT_EQ(r.next(), c.result);
    EXPECT_EQ(r->FramesDone, 2u);
    EXPECT_EQ(r->LastFrameSize, c.secondSize - 16);
    EXPECT_EQ(r.visible(), c.expected);
    // Nothing after it: the next header is missing, and nothing is counted.
    EXPECT_EQ(r.next(), 0u);
    EXPECT_EQ(r->FramesDone, 2u);
    EXPECT_EQ(r.visible(), c.expected);
  }
}

// A raw picture declared shorter than the picture reads on to the end of its
// frame chunk, and never into the next frame.
TEST_F(FlicReaderTest, ARawPictureDeclaredShortReadsToTheFrameEnd) {
  FlicFile f = flic(kFlcMagic, 6, 3,
                    {frame({chunk(kCopy, iota(18))}), frame({chunk(kCopy, iota(15, 100))}),
                     frame({chunk(kCopy, iota(18, 50))})});
  f.frames[0].chunks[0].size = 6 + 18 - 3;
  f.frames[1].chunks[0].size = 6 + 18 - 3;
  Reader r(save(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.visible(), iota(18));
  // The second frame holds 15 bytes: two whole rows; the third frame's bytes
  // that follow are not taken for the last row.
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.visible(), join({iota(12, 100), iota(6, 12)}));
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(r.visible(), iota(18, 50));
}

// Files other writers make decode to their pictures.
TEST_F(FlicReaderTest, OtherWritersQuirksDecodeWhole) {
  for (const qovtest::FlicQuirk& q : {qovtest::shortRawChunkFlic(), qovtest::longLastFrameFlic()}) {
    SCOPED_TRACE(q.name);
    Reader r(save(q.bytes));
    ASSERT_TRUE(r);
    EXPECT_EQ(r.next(), 2u);
    EXPECT_EQ(r.visible(), q.pixels);
    EXPECT_EQ(std::memcmp(r->Palette, q.palette.data(), q.palette.size()), 0);
  }
}

// Every prefix of a file: frames that are whole decode as in the full file;
// the frame that is cut fails (0) and keeps the previous picture, counted
// when its header is whole and not counted when even its header is cut. A
// frame cut by at most 4 bytes after its header decodes what is there.
TEST_F(FlicReaderTest, TruncatedFilesDecodeTheWholeFramesOnly) {
  std::vector<std::vector<uint8_t>> frames;
  frames.push_back(qovtest::patternFrame(20, 6, 0));
  frames.push_back(qovtest::patternFrame(20, 6, 2));
  frames.push_back(frames.back());
  frames.push_back(qovtest::noiseFrame(20, 6, 1));
  const std::string path = writeAnimation(20, 6, frames, {2});
  const std::vector<uint8_t> full = qovtest::readFile(path);
  const auto stored = qovtest::listFlicFrames(full);
  ASSERT_EQ(stored.size(), 5u);
  const auto whole = qovtest::readFlicFrames(path);
  ASSERT_TRUE(whole);

  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE(testing::Message() << "first " << len << " bytes");
    // A fresh file each time: rewriting one in place makes the file system
    // flush it on every close.
    const std::string cut = save(std::vector<uint8_t>(full.begin(), full.begin() + len),
                                 "cut" + std::to_string(len) + ".flc");
    Reader r(cut);
    if (len < 128) {
      ASSERT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    for (size_t i = 0; i < 4; ++i) {
      const auto& s = stored[i];
      const uint32_t result = r.next();
      if (s.offset + s.size <= len) {
        ASSERT_EQ(result, (*whole)[i].result) << "frame " << i;
        ASSERT_EQ(r.visible(), (*whole)[i].pixels) << "frame " << i;
        continue;
      }
      if (s.offset + 16 < len && s.offset + s.size - len <= 4) {
        ASSERT_NE(result, 0u) << "frame " << i;
        ASSERT_EQ(r->FramesDone, i + 1) << "frame " << i;
        break;
      }
      ASSERT_EQ(result, 0u) << "frame " << i;
      ASSERT_EQ(r->FramesDone, s.offset + 16 <= len ? i + 1 : i) << "frame " << i;
      const std::vector<uint8_t> before =
          i == 0 ? std::vector<uint8_t>(20 * 6, 0) : (*whole)[i - 1].pixels;
      ASSERT_EQ(r.visible(), before) << "frame " << i;
      break;
    }
  }
}

}  // namespace
