// Zelk video blocks and frames on streams written by hand: every block kind
// and scaled sub-kind with its known picture, the edge cases of runs,
// residues and scaled blocks, the frame layouts of every version with alpha
// and grey, and damaged frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "zelk/zelk.h"
#include "zelk/zelk_blocks.h"
#include "zelk/zelk_idct.h"
#include "zelk/zelk_video.h"
#include "zelk_video_bits.h"

namespace {

using namespace qov::zelk;
using zelktest::BitWriter;
using Values = std::vector<int>;

constexpr uint8_t kUntouched = 0xEE;

// The previous picture: a gradient.
uint8_t prevPixel(uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(x + 16 * y + 3);
}

// A plane's bit stream with identity descriptions: each band's refill from
// lists of values (a bundle not given ends with a count of 0 unless it
// ended already), then the blocks' own fields written by the test.
class PlaneStream {
 public:
  PlaneStream(uint32_t w, uint32_t h) : w_(w), h_(h), c_(zelktest::countBits(w)) {
    zelktest::identityDescriptions(b_);
  }
  struct Refill {
    std::optional<Values> types = {}, subTypes = {}, colours = {}, patterns = {}, xs = {}, ys = {},
                          intraDc = {}, interDc = {}, runs = {};
  };
  BitWriter& band(const Refill& r) {
    symbols(kBlockTypes, r.types, c_.types);
    symbols(kSubTypes, r.subTypes, c_.subTypes);
    if (count(kColours, r.colours, c_.colours)) {
      b_.bit(0);
      for (int v : *r.colours)
        b_.put(v >> 4, 4).put(v & 15, 4);
    }
    if (count(kPatterns, r.patterns, c_.patterns))
      for (int v : *r.patterns)
        b_.put(v & 15, 4).put(v >> 4, 4);
    offsets(kXOffsets, r.xs);
    offsets(kYOffsets, r.ys);
    dc(kIntraDc, r.intraDc, false);
    dc(kInterDc, r.interDc, true);
    symbols(kRuns, r.runs, c_.runs);
    return b_;
  }
  BitWriter& bits() { return b_; }

  // Decodes into a plane that held kUntouched, with the gradient as the
  // previous picture; or, as a movie of one plane set does, into the
  // gradient itself, which is then its own previous picture.
  std::vector<uint8_t> decode(bool& damaged, bool onePlane = false) const {
    std::vector<uint8_t> plane(w_ * h_, kUntouched), prev(w_ * h_);
    for (uint32_t y = 0; y < h_; ++y)
      for (uint32_t x = 0; x < w_; ++x)
        prev[y * w_ + x] = prevPixel(x, y);
    if (onePlane) plane = prev;
    std::vector<uint8_t> scratch(ZelkVideoScratchBytes(w_));
    damaged = false;
    ZelkDecodePlane(b_.bytes().data(), static_cast<uint32_t>(b_.bytes().size()), plane.data(),
                    onePlane ? plane.data() : prev.data(), w_, h_, w_, false, scratch.data(),
                    (w_ + 15) & ~15u, damaged);
    return plane;
  }

 private:
  bool count(ZelkBundleKind k, const std::optional<Values>& v, uint32_t bits) {
    if (ended_[k]) return false;
    if (!v || v->empty()) {
      b_.put(0, bits);
      ended_[k] = true;
      return false;
    }
    b_.put(static_cast<uint32_t>(v->size()), bits);
    return true;
  }
  void symbols(ZelkBundleKind k, const std::optional<Values>& v, uint32_t bits) {
    if (!count(k, v, bits)) return;
    // One value for all in fill form (types 12-15 can be given no other
    // way), else a symbol each.
    if (std::all_of(v->begin(), v->end(), [&](int s) { return s == v->front(); })) {
      b_.bit(1).put(v->front(), 4);
      return;
    }
    b_.bit(0);
    for (int s : *v)
      b_.put(s, 4);
  }
  void offsets(ZelkBundleKind k, const std::optional<Values>& v) {
    if (!count(k, v, c_.offsets)) return;
    b_.bit(0);
    for (int s : *v) {
      b_.put(s < 0 ? -s : s, 4);
      if (s != 0) b_.bit(s < 0);
    }
  }
  void dc(ZelkBundleKind k, const std::optional<Values>& v, bool isSigned) {
    if (!count(k, v, c_.dc)) return;
    const int first = (*v)[0];
    if (isSigned) {
      b_.put(first < 0 ? -first : first, 10);
      if (first != 0) b_.bit(first < 0);
    } else {
      b_.put(first, 11);
    }
    for (size_t i = 1; i < v->size(); ++i) {
      if ((i - 1) % 8 == 0) b_.put(15, 4);
      const int d = (*v)[i] - (*v)[i - 1];
      b_.put(d < 0 ? -d : d, 15);
      if (d != 0) b_.bit(d < 0);
    }
  }

  uint32_t w_, h_;
  zelktest::CountBits c_;
  BitWriter b_;
  bool ended_[kBundleCount] = {};
};

std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> p(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      p[y * w + x] = prevPixel(x, y);
  return p;
}

// With `onePlane` also decoded in place; a copy that overlaps the block it
// writes reads the pixels as they were before the block.
void expectPlane(const PlaneStream& s, const std::vector<uint8_t>& want, bool onePlane = false) {
  bool damaged = true;
  EXPECT_EQ(s.decode(damaged), want);
  EXPECT_FALSE(damaged);
  if (!onePlane) return;
  EXPECT_EQ(s.decode(damaged, true), want) << "in place";
  EXPECT_FALSE(damaged);
}

TEST(ZelkBlocks, FillPatternRawAndUnusedTypes) {
  {
    PlaneStream s(8, 8);
    s.band({.types = Values{6}, .colours = Values{77}});
    expectPlane(s, std::vector<uint8_t>(64, 77));
  }
  {
    PlaneStream s(8, 8);
    s.band({.types = Values{8}, .colours = Values{10, 20}, .patterns = Values(8, 0x01)});
    std::vector<uint8_t> want(64, 10);
    for (int r = 0; r < 8; ++r)
      want[8 * r] = 20;
    expectPlane(s, want);
  }
  {
    Values colours(64);
    std::vector<uint8_t> want(64);
    for (int i = 0; i < 64; ++i)
      want[i] = static_cast<uint8_t>(colours[i] = 200 - 3 * i);
    PlaneStream s(8, 8);
    s.band({.types = Values{9}, .colours = colours});
    expectPlane(s, want);
  }
  // Types 10-15 read nothing and keep what the plane held: the next band's
  // refill is read where they left it.
  for (int type = 10; type < 16; ++type) {
    PlaneStream s(8, 16);
    s.band({.types = Values{type}, .colours = Values{3}});
    s.band({.types = Values{6}});
    std::vector<uint8_t> want(128, 3);
    std::fill(want.begin(), want.begin() + 64, kUntouched);
    expectPlane(s, want);
  }
}

// A run block at (0, 0) of a 16 x 8 plane whose second block is a fill of
// 50: the runs with their f bits and the colours they use.
std::vector<uint8_t> runs(uint32_t path, const Values& lengths, const std::vector<int>& f,
                          Values colours, bool& damaged) {
  PlaneStream s(16, 8);
  colours.push_back(50);
  s.band({.types = Values{3, 6}, .colours = colours, .runs = lengths}).put(path, 4);
  for (int bit : f)
    s.bits().bit(bit);
  return s.decode(damaged);
}

TEST(ZelkBlocks, RunPainting) {
  struct Case {
    const char* what;
    uint32_t path;
    Values lengths;  // run values (length - 1)
    std::vector<int> f;
    Values colours;
    std::vector<int> painted;  // colour of each path pixel in order
  };
  auto repeat = [](std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> out;
    for (auto [colour, n] : runs)
      out.insert(out.end(), n, colour);
    return out;
  };
  const Case cases[] = {
      {"runs to 63, then one colour for the last pixel",
       7,
       {15, 15, 15, 14},
       {1, 1, 1, 1},
       {1, 2, 3, 4, 5},
       repeat({{1, 16}, {2, 16}, {3, 16}, {4, 15}, {5, 1}})},
      {"runs to 64 read no further colour; f = 0 gives each pixel its own",
       0,
       {1, 15, 15, 15, 13},
       {0, 1, 1, 1, 1},
       {9, 8, 7, 6, 5, 4},
       repeat({{9, 1}, {8, 1}, {7, 16}, {6, 16}, {5, 16}, {4, 14}})},
      {"a run past the 64th pixel stops there",
       5,
       {10, 15, 15, 15, 15},
       {1, 1, 1, 1, 1},
       {1, 2, 3, 4, 5},
       repeat({{1, 11}, {2, 16}, {3, 16}, {4, 16}, {5, 5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool damaged = true;
    const std::vector<uint8_t> got = runs(c.path, c.lengths, c.f, c.colours, damaged);
    EXPECT_FALSE(damaged);
    for (int i = 0; i < 64; ++i) {
      const int at = kZelkRunPaths[c.path][i];
      EXPECT_EQ(got[(at / 8) * 16 + at % 8], c.painted[i]) << i;
    }
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 8; x < 16; ++x)
        EXPECT_EQ(got[y * 16 + x], 50) << x << "," << y;
  }
  // Runs that end short of 63 pixels with the runs bundle dry: damage.
  bool damaged = false;
  runs(0, {15, 15}, {1, 1}, {1, 2}, damaged);
  EXPECT_TRUE(damaged);
}

// The gradient's 8 x 8 pixels from (x, y), placed at (bx, by) of `plane`.
void copyInto(std::vector<uint8_t>& plane, uint32_t w, uint32_t bx, uint32_t by, uint32_t x,
              uint32_t y) {
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 8; ++c)
      plane[(by + r) * w + bx + c] = prevPixel(x + c, y + r);
}

// Skip and motion blocks in a 16 x 16 plane: block (1, 1) moved by an
// offset, the others skipped; offsets outside the previous plane are
// clamped into it.
TEST(ZelkBlocks, SkipAndMotion) {
  struct Case {
    int dx, dy;
    uint32_t fromX, fromY;
  } cases[] = {{0, 0, 8, 8}, {-3, -2, 5, 6}, {-15, -15, 0, 0}, {15, 7, 8, 8}, {-4, 5, 4, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    PlaneStream s(16, 16);
    s.band({.types = Values{0, 0}, .xs = Values{c.dx}, .ys = Values{c.dy}});
    s.band({.types = Values{0, 2}});
    std::vector<uint8_t> want = gradient(16, 16);
    copyInto(want, 16, 8, 8, c.fromX, c.fromY);
    expectPlane(s, want, true);
  }
}

TEST(ZelkBlocks, IntraAndInterTransforms) {
  // A DC alone: every pixel ((d x entry >> 11) + 127) >> 8, e.g. 100 for
  // d = 800 at q = 0, and with the count 0 the quantiser is still read.
  {
    PlaneStream s(16, 8);
    s.band({.types = Values{5, 5}, .intraDc = Values{800, 600}}).put(0, 4).put(0, 4);
    s.bits().put(0, 4).put(3, 4);
    std::vector<uint8_t> want(128);
    const int32_t e = zelkDequantRow(ZelkQuant::kIntra, 3)[0];
    for (uint32_t i = 0; i < 128; ++i)
      want[i] = static_cast<uint8_t>(i % 16 < 8 ? 100 : ((600 * e >> 11) + 127) >> 8);
    expectPlane(s, want);
  }
  // An inter block with no coefficients reproduces its prediction.
  {
    PlaneStream s(8, 8);
    s.band({.types = Values{7}, .xs = Values{0}, .ys = Values{0}, .interDc = Values{0}})
        .put(0, 4)
        .put(9, 4);
    expectPlane(s, gradient(8, 8));
  }
  // An inter DC of -320 at q = 0 lowers every pixel by 40, modulo 256.
  {
    PlaneStream s(8, 8);
    s.band({.types = Values{7}, .xs = Values{1}, .ys = Values{0}, .interDc = Values{-320}})
        .put(0, 4)
        .put(0, 4);
    // The offset 1 is clamped: the previous plane is only 8 wide.
    std::vector<uint8_t> want(64);
    for (uint32_t i = 0; i < 64; ++i)
      want[i] = static_cast<uint8_t>(prevPixel(i % 8, i / 8) - 40);
    expectPlane(s, want, true);
  }
  // The same on a prediction from (5, 6), which overlaps the block at (8, 8).
  {
    PlaneStream s(16, 16);
    s.band({.types = Values{0, 0}, .xs = Values{-3}, .ys = Values{-2}, .interDc = Values{-320}});
    s.band({.types = Values{0, 7}}).put(0, 4).put(0, 4);
    std::vector<uint8_t> want = gradient(16, 16);
    for (uint32_t y = 8; y < 16; ++y)
      for (uint32_t x = 8; x < 16; ++x)
        want[y * 16 + x] = static_cast<uint8_t>(prevPixel(x - 3, y - 2) - 40);
    expectPlane(s, want, true);
  }
}

// Coefficients by bit planes: with a count of 2 the pass b = 1 reads v and
// a sign for mode 3 entries; the pass b = 0 only a sign.
TEST(ZelkBlocks, CoefficientPasses) {
  PlaneStream s(8, 8);
  BitWriter& b = s.band({.types = Values{5}, .intraDc = Values{0}});
  b.put(2, 4);
  // Pass b = 1: (4,0) (24,0) (44,0) no; (1,3) yes: v = 1, + => 3; (2,3)
  // no; (3,3) yes: v = 0, - => -2.
  b.bit(0).bit(0).bit(0).bit(1).put(1, 1).bit(0).bit(0).bit(1).put(0, 1).bit(1);
  // Pass b = 0: (4,0) yes -> codes 4..7: 4 deferred, 5 = +1, 6 = -1, 7
  // deferred; then (8,1) no; (24,0) (44,0) no; (1)(3) cleared; (2,3) yes: +1.
  b.bit(1).bit(1).bit(0).bit(0).bit(0).bit(1).bit(1).bit(0);
  b.bit(0).bit(0).bit(1).bit(0);
  b.put(0, 4);  // q
  int16_t coeffs[64] = {};
  coeffs[kZelkScan[1]] = 3;
  coeffs[kZelkScan[3]] = -2;
  coeffs[kZelkScan[5]] = 1;
  coeffs[kZelkScan[6]] = -1;
  coeffs[kZelkScan[2]] = 1;
  int32_t out[64];
  zelkIdct(coeffs, zelkDequantRow(ZelkQuant::kIntra, 0), out);
  std::vector<uint8_t> want(64);
  for (int i = 0; i < 64; ++i)
    want[i] = static_cast<uint8_t>(out[i]);
  expectPlane(s, want);
}

TEST(ZelkBlocks, Residues) {
  // m = 0 ends after the first change, in the middle of coding four
  // positions: the next band's refill follows at once.
  {
    PlaneStream s(8, 16);
    s.band({.types = Values{4}, .colours = Values{55}, .xs = Values{0}, .ys = Values{0}})
        .put(0, 7)
        .put(0, 3)
        .bit(0)
        .bit(0)
        .bit(0)
        .bit(1)
        .bit(0)
        .bit(0);
    s.band({.types = Values{6}});
    std::vector<uint8_t> want(128, 55);
    for (uint32_t i = 0; i < 64; ++i)
      want[i] = prevPixel(i % 8, i / 8);
    ++want[0];
    expectPlane(s, want);
  }
  // Two passes (masks 2 and 1): new values, a deferred position, and the
  // refinement of the nonzero list (subtracting where bit 7 is set).
  {
    PlaneStream s(8, 8);
    BitWriter& b = s.band({.types = Values{4}, .xs = Values{0}, .ys = Values{0}});
    b.put(100, 7).put(1, 3);
    b.bit(0).bit(0).bit(0).bit(1);  // (0,2) codes 0..3
    b.bit(0).bit(1);                // 0: -2
    b.bit(1);                       // 1: deferred
    b.bit(0).bit(0);                // 2: +2
    b.bit(0).bit(0);                // 3: +2
    b.bit(1).bit(0).bit(1);         // mask 1 refines 0 (to -3) and 3 (to 3)
    b.bit(1).bit(0);                // (1,3): +1
    b.bit(0).bit(0).bit(0);         // (4,0) (24,0) (44,0)
    std::vector<uint8_t> want = gradient(8, 8);
    want[kZelkScan[0]] -= 3;
    want[kZelkScan[1]] += 1;
    want[kZelkScan[2]] += 2;
    want[kZelkScan[3]] += 3;
    expectPlane(s, want, true);
  }
}

TEST(ZelkBlocks, ScaledBlocks) {
  // Every sub-kind a scaled block may hold, doubled to 16 x 16; in the odd
  // band the scaled type passes over two columns and reads nothing.
  Values raw(64);
  for (int i = 0; i < 64; ++i)
    raw[i] = 7 * i;
  struct Case {
    int sub;
    PlaneStream::Refill refill;
    std::vector<int> fields;  // (value, bits) pairs
  } cases[] = {
      {6, {.colours = Values{99}}, {}},
      {8, {.colours = Values{1, 2}, .patterns = Values{1, 2, 4, 8, 16, 32, 64, 128}}, {}},
      {9, {.colours = raw}, {}},
      {3,
       {.colours = Values{5, 6, 7, 8, 9}, .runs = Values{15, 15, 15, 14}},
       {7, 4, 1, 1, 1, 1, 1, 1, 1, 1}},
      {5, {.intraDc = Values{800}}, {0, 4, 0, 4}},
      {12, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    // The same kind unscaled, in an 8 x 8 plane.
    PlaneStream small(8, 8);
    PlaneStream::Refill r = c.refill;
    r.types = Values{c.sub == 12 ? 12 : c.sub};
    BitWriter& sb = small.band(r);
    for (size_t i = 0; i < c.fields.size(); i += 2)
      sb.put(c.fields[i], c.fields[i + 1]);
    bool damaged = true;
    const std::vector<uint8_t> block = small.decode(damaged);
    EXPECT_FALSE(damaged);

    PlaneStream s(16, 16);
    r.types = Values{1};
    r.subTypes = Values{c.sub};
    BitWriter& b = s.band(r);
    for (size_t i = 0; i < c.fields.size(); i += 2)
      b.put(c.fields[i], c.fields[i + 1]);
    s.band({.types = Values{1}});
    std::vector<uint8_t> want(256);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x)
        want[y * 16 + x] = block[(y / 2) * 8 + x / 2];
    expectPlane(s, want);
  }
  // A scaled block in the last column of an odd count of columns, or in
  // the last band of an odd count of bands, writes and reads nothing.
  {
    PlaneStream s(24, 16);
    s.band({.types = Values{1, 1}, .subTypes = Values{6}, .colours = Values{50}});
    s.band({.types = Values{1, 6}, .colours = Values{60}});
    std::vector<uint8_t> want(24 * 16, 50);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 16; x < 24; ++x)
        want[y * 24 + x] = y < 8 ? kUntouched : 60;
    expectPlane(s, want);
  }
  {
    PlaneStream s(16, 8);
    s.band({.types = Values{1}, .subTypes = Values{6}, .colours = Values{50}});
    bool damaged = true;
    EXPECT_EQ(s.decode(damaged), std::vector<uint8_t>(128, kUntouched));
    EXPECT_FALSE(damaged);
  }
}

}  // namespace
