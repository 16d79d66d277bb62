// The frame resampler: its contributor tables, the pass plan with softening,
// the kept pass objects, the kernels against a straightforward column-order
// reference, and the SIMD kernels against the plain one byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ginput/dsp/resampler.h"
#include "qovutil.h"
#include "support/raw_writer.h"
#include "support/tempdir.h"

namespace {

using qov::ginput::AxisTable;
using qov::ginput::Frame32;
using qov::ginput::FrameView;
using qov::ginput::PassSize;
using qov::ginput::ResampleKernel;
using qov::ginput::ResamplePlan;
using qov::ginput::Scaler;

// ---- a test frame of any depth -----------------------------------------------

struct TestFrame {
  uint32_t width = 0, height = 0, depth = 32;
  bool bottomUp = false;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768);

  uint32_t pitchBytes() const {
    return width * (depth == 16 ? 2 : depth == 24 ? 3 : depth == 32 ? 4 : 1);
  }
  // Row y of the picture (top row 0) in memory.
  uint8_t* rowPtr(uint32_t y) {
    return bytes.data() + size_t{pitchBytes()} * (bottomUp ? height - 1 - y : y);
  }
  FrameView view() {
    FrameView v;
    v.start = rowPtr(0);
    v.pitch = static_cast<int32_t>(pitchBytes()) * (bottomUp ? -1 : 1);
    v.width = width;
    v.height = height;
    v.depth = depth;
    v.palette768 = palette.data();
    return v;
  }
  // The pixel as the fetch rule of its depth reads it, written independently.
  uint32_t pixel(uint32_t x, uint32_t y) {
    const uint8_t* p = rowPtr(y);
    switch (depth) {
      case 16: {
        const uint32_t v = p[2 * x] + 256u * p[2 * x + 1];
        const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        return (r * 8) << 16 | (g * 8) << 8 | (b * 8);
      }
      case 24:
        return p[3 * x] | p[3 * x + 1] << 8 | p[3 * x + 2] << 16;
      case 32:
        return p[4 * x] | p[4 * x + 1] << 8 | p[4 * x + 2] << 16 | uint32_t{p[4 * x + 3]} << 24;
      default: {
        const uint8_t* c = &palette[3 * p[x]];
        return c[0] << 16 | c[1] << 8 | c[2];
      }
    }
  }
};

// Photo-like content: smooth gradients plus noise; `harsh` adds full-range
// single-pixel detail, which drives the cubic beyond 0..255.
TestFrame makeFrame(uint32_t w, uint32_t h, uint32_t depth, uint32_t seed, bool harsh = false) {
  TestFrame f;
  f.width = w;
  f.height = h;
  f.depth = depth;
  f.bottomUp = (seed % 2) == 1;
  f.bytes.resize(size_t{f.pitchBytes()} * h);
  std::mt19937 rng(seed);
  for (auto& b : f.palette)
    b = static_cast<uint8_t>(rng());
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = f.rowPtr(y);
    for (uint32_t i = 0; i < f.pitchBytes(); ++i) {
      const int smooth = static_cast<int>((i * 7 + y * 5) % 256);
      const int noise = static_cast<int>(rng() % 21) - 10;
      int v = std::clamp(smooth + noise, 0, 255);
      if (harsh && rng() % 3 == 0) v = (rng() % 2) ? 255 : 0;
      row[i] = static_cast<uint8_t>(v);
    }
  }
  return f;
}

// ---- an independent reference of the pass ---------------------------------------

double refFilter(uint32_t kind, double x) {
  const double a = std::fabs(x);
  if (kind == 1) return a < 1 ? 1 - a : 0;
  if (kind == 2) return (x > -0.5 && x <= 0.5) ? 1 : 0;
  if (a < 1) return (7.0 * a * a * a) / 6.0 - 2.0 * a * a + 8.0 / 9.0;
  if (a < 2) return -(7.0 * a * a * a) / 18.0 + 2.0 * a * a - (10.0 * a) / 3.0 + 16.0 / 9.0;
  return 0;
}

struct RefTap {
  int source;
  double weight;
};

std::vector<std::vector<RefTap>> refTaps(int d, int s, uint32_t kind) {
  const double support = kind == 1 ? 1.0 : kind == 2 ? 0.5 : 2.0;
  const double scale = (d == 1 || s == 1) ? double(d) / s : double(d - 1) / (s - 1);
  std::vector<std::vector<RefTap>> taps(d);
  for (int i = 0; i < d; ++i) {
    const double c = i / scale;
    const double reach = scale < 1 ? support / scale : support;
    double total = 0;
    for (int j = static_cast<int>(std::ceil(c - reach));
         j <= static_cast<int>(std::floor(c + reach)); ++j) {
      const double w =
          scale < 1 ? scale * refFilter(kind, (c - j) * scale) : refFilter(kind, c - j);
      int m = j;
      if (m < 0) m = (-m) % s;
      if (m >= s) m = s - ((m - s + 1) % s) - 1;
      taps[i].push_back({m, w});
      total += w;
    }
    for (auto& t : taps[i])
      t.weight /= total;
  }
  return taps;
}

uint8_t refChannel(double v) {
  if (v <= 0) return 0;
  if (v >= 254.5) return 255;
  return static_cast<uint8_t>(std::nearbyint(v + 0.499999f));
}

// Column by column: the horizontal taps of the column over every source row,
// then the vertical taps down that column; all in double precision.
std::vector<uint8_t> refResample(TestFrame& src, uint32_t dw, uint32_t dh, uint32_t kind) {
  const auto hTaps = refTaps(static_cast<int>(dw), static_cast<int>(src.width), kind);
  const auto vTaps = refTaps(static_cast<int>(dh), static_cast<int>(src.height), kind);
  std::vector<uint8_t> out(size_t{dw} * dh * 4);
  std::vector<double> column(size_t{src.height} * 4);
  for (uint32_t i = 0; i < dw; ++i) {
    for (uint32_t y = 0; y < src.height; ++y) {
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0;
        for (const RefTap& t : hTaps[i])
          sum += t.weight * ((src.pixel(t.source, y) >> (8 * ch)) & 255);
        column[4 * y + ch] = sum;
      }
    }
    for (uint32_t r = 0; r < dh; ++r) {
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0;
        for (const RefTap& t : vTaps[r])
          sum += t.weight * column[4 * t.source + ch];
        out[(size_t{r} * dw + i) * 4 + ch] = refChannel(sum);
      }
    }
  }
  return out;
}

std::vector<uint8_t> runPass(Scaler& scaler, TestFrame& src, uint32_t dw, uint32_t dh,
                             ResampleKernel kernel) {
  // A guard band around the destination catches writes outside it.
  const uint32_t pitch = dw * 4 + 8;
  std::vector<uint8_t> buffer(size_t{pitch} * (dh + 2), 0xA5);
  scaler.run(src.view(), Frame32{buffer.data() + pitch, static_cast<int32_t>(pitch)}, kernel);
  for (size_t i = 0; i < pitch; ++i) {
    EXPECT_EQ(buffer[i], 0xA5);
    EXPECT_EQ(buffer[buffer.size() - 1 - i], 0xA5);
  }
  std::vector<uint8_t> out(size_t{dw} * dh * 4);
  for (uint32_t r = 0; r < dh; ++r) {
    const uint8_t* row = buffer.data() + size_t{pitch} * (r + 1);
    std::memcpy(&out[size_t{r} * dw * 4], row, size_t{dw} * 4);
    for (uint32_t k = dw * 4; k < pitch; ++k)
      EXPECT_EQ(row[k], 0xA5);
  }
  return out;
}

std::vector<ResampleKernel> supportedKernels() {
  std::vector<ResampleKernel> kernels;
  for (ResampleKernel k : {ResampleKernel::kPlain, ResampleKernel::kSse2, ResampleKernel::kAvx2}) {
    if (qov::ginput::resampleKernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

// ---- contributor tables ------------------------------------------------------------

TEST(ResamplerTable, SmallCasesHaveTheExpectedTapsAndMirroring) {
  AxisTable t;
  // Triangle, 3 -> 5: scale 2, centres 0, 0.5, 1, 1.5, 2; L = round(3) = 3.
  qov::ginput::buildAxisTable(5, 3, qov::ginput::kFilterTriangle, t);
  ASSERT_EQ(t.maxCount, 3u);
  ASSERT_EQ(t.count[0], 3u);  // j = -1 (mirrored to 1), 0, 1
  EXPECT_EQ(t.of(0)[0].source, 1);
  EXPECT_EQ(t.of(0)[0].weight, 0.0);
  EXPECT_EQ(t.of(0)[1].source, 0);
  EXPECT_EQ(t.of(0)[1].weight, 1.0);
  ASSERT_EQ(t.count[1], 2u);  // j = 0, 1 at one half each
  EXPECT_EQ(t.of(1)[0].weight, 0.5);
  EXPECT_EQ(t.of(1)[1].weight, 0.5);
  ASSERT_EQ(t.count[4], 3u);  // j = 1, 2, 3 (mirrored to 1)
  EXPECT_EQ(t.of(4)[1].source, 2);
  EXPECT_EQ(t.of(4)[1].weight, 1.0);
  EXPECT_EQ(t.of(4)[2].source, 1);

  // Box, 5 -> 3: scale 0.5, reach 1, L = ceil(3) = 3; x = +0.5 is inside the
  // box and x = -0.5 is not.
  qov::ginput::buildAxisTable(3, 5, qov::ginput::kFilterBox, t);
  ASSERT_EQ(t.maxCount, 3u);
  ASSERT_EQ(t.count[2], 3u);  // j = 3, 4, 5 (mirrored to 3)
  EXPECT_EQ(t.of(2)[0].source, 3);
  EXPECT_EQ(t.of(2)[0].weight, 0.5);
  EXPECT_EQ(t.of(2)[1].source, 4);
  EXPECT_EQ(t.of(2)[1].weight, 0.5);
  EXPECT_EQ(t.of(2)[2].source, 3);
  EXPECT_EQ(t.of(2)[2].weight, 0.0);

  // Cubic, 3 -> 1: scale 1/3, window j = -6 .. 6 around 0, mirrored at both
  // ends (j < 0 -> -j mod 3; j >= 3 -> 3 - ((j - 2) mod 3) - 1).
  qov::ginput::buildAxisTable(1, 3, qov::ginput::kFilterCubic, t);
  ASSERT_EQ(t.maxCount, 13u);
  ASSERT_EQ(t.count[0], 13u);
  const int mirrored[13] = {0, 2, 1, 0, 2, 1, 0, 1, 2, 1, 0, 2, 1};
  for (int k = 0; k < 13; ++k)
    EXPECT_EQ(t.of(0)[k].source, mirrored[k]) << k;
}

TEST(ResamplerTable, RoomPerPixelFollowsScaleAndSupport) {
  struct Case {
    uint32_t dst, src, kind, room;
  };
  const Case cases[] = {
      {640, 1280, qov::ginput::kFilterCubic, 10},  // ceil(4 / (639/1279) + 1) = ceil(9.006)
      {1920, 1280, qov::ginput::kFilterCubic, 5},  // round(2 * 2 + 1)
      {4, 10, qov::ginput::kFilterTriangle, 7},    // scale 1/3: ceil(2 * 3 + 1)
      {10, 4, qov::ginput::kFilterTriangle, 3},
      {10, 4, qov::ginput::kFilterBox, 2},   // round(2 * 0.5 + 1)
      {7, 7, qov::ginput::kFilterCubic, 5},  // scale 1 counts as enlarging
      {1, 4, qov::ginput::kFilterBox, 5},    // scale 1/4: ceil(1 * 4 + 1)
  };
  for (const Case& c : cases) {
    AxisTable t;
    qov::ginput::buildAxisTable(c.dst, c.src, c.kind, t);
    EXPECT_EQ(t.maxCount, c.room) << c.dst << " from " << c.src << " kind " << c.kind;
    // Every list fits, points inside the source and sums to one.
    for (uint32_t i = 0; i < c.dst; ++i) {
      ASSERT_LE(t.count[i], t.maxCount);
      double sum = 0;
      for (uint32_t k = 0; k < t.count[i]; ++k) {
        EXPECT_GE(t.of(i)[k].source, 0);
        EXPECT_LT(t.of(i)[k].source, static_cast<int32_t>(c.src));
        sum += t.of(i)[k].weight;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
}

TEST(ResamplerTable, CubicKeepsItsShape) {
  // 8/9 at 0, 1/18 at 1, -5/144 at 1.5, 0 from 2 on.
  EXPECT_NEAR(qov::ginput::filterValue(0, 0.0), 8.0 / 9.0, 1e-15);
  EXPECT_NEAR(qov::ginput::filterValue(0, 1.0), 1.0 / 18.0, 1e-15);
  EXPECT_NEAR(qov::ginput::filterValue(0, -1.5), -5.0 / 144.0, 1e-15);
  EXPECT_NEAR(qov::ginput::filterValue(0, 0.5), 7.0 / 48 - 0.5 + 8.0 / 9, 1e-15);
  EXPECT_EQ(qov::ginput::filterValue(0, 2.0), 0.0);
  EXPECT_EQ(qov::ginput::filterValue(1, 0.25), 0.75);
  EXPECT_EQ(qov::ginput::filterValue(2, 0.5), 1.0);
  EXPECT_EQ(qov::ginput::filterValue(2, -0.5), 0.0);
}

// ---- the pass plan --------------------------------------------------------------------

struct PlanCase {
  const char* what;
  uint32_t sw, sh, w, h, soften, deinterlace;
  uint32_t passes;
  PassSize first, second;
};

TEST(ResamplePlan, SofteningAndPasses) {
  const PlanCase cases[] = {
      {"same size, no softening", 320, 240, 320, 240, 0, 0, 0, {}, {}},
      {"plain scaling", 320, 240, 640, 480, 0, 0, 1, {320, 240, 640, 480}, {}},
      // 640 -> 480 changes the width by 25 %, less than the 50 % asked: the
      // intermediate width is 480 x 50 % = 240.
      {"horizontal 50 %",
       640,
       480,
       480,
       360,
       12800,
       0,
       2,
       {640, 480, 240, 360},
       {240, 360, 480, 360}},
      {"change already as large", 640, 480, 320, 480, 12800, 0, 1, {640, 480, 320, 480}, {}},
      {"vertical 25 %",
       100,
       100,
       100,
       100,
       6400u << 16,
       0,
       2,
       {100, 100, 100, 75},
       {100, 75, 100, 100}},
      {"blend-only deinterlace forces 50 %",
       320,
       240,
       320,
       240,
       0,
       8,
       2,
       {320, 240, 320, 120},
       {320, 120, 320, 240}},
      {"a field mode does not", 320, 240, 320, 240, 0, 9, 0, {}, {}},
      {"intermediate at least 1", 2, 2, 1, 1, 12900, 0, 1, {2, 2, 1, 1}, {}},
      {"more than 100 % counts as 100 %", 8, 8, 8, 8, 30000, 0, 2, {8, 8, 1, 8}, {1, 8, 8, 8}},
      {"zero source width drops softening", 0, 8, 8, 8, 12800, 0, 1, {0, 8, 8, 8}, {}},
  };
  for (const PlanCase& c : cases) {
    const ResamplePlan plan =
        qov::ginput::planResample(c.sw, c.sh, c.w, c.h, c.soften, c.deinterlace);
    ASSERT_EQ(plan.passCount, c.passes) << c.what;
    const PassSize expected[2] = {c.first, c.second};
    for (uint32_t i = 0; i < c.passes; ++i)
      EXPECT_EQ(plan.pass[i], expected[i]) << c.what;
  }
}

// ---- the kept pass object ----------------------------------------------------------------

TEST(Scaler, RebuiltOnlyWhenItsSizesChange) {
  Scaler s;
  using P = Scaler::Prepared;
  EXPECT_EQ(s.prepare({64, 48, 32, 24}, 0), P::kRebuilt);
  EXPECT_EQ(s.prepare({64, 48, 32, 24}, 0), P::kReused);
  EXPECT_EQ(s.prepare({65, 48, 32, 24}, 0), P::kRebuilt);
  EXPECT_EQ(s.prepare({65, 49, 32, 24}, 0), P::kRebuilt);
  EXPECT_EQ(s.prepare({65, 49, 33, 24}, 0), P::kRebuilt);
  EXPECT_EQ(s.prepare({65, 49, 33, 25}, 0), P::kRebuilt);
  EXPECT_EQ(s.prepare({65, 49, 33, 25}, 0), P::kReused);
  EXPECT_EQ(s.horizontal().dst, 33u);
  EXPECT_EQ(s.vertical().src, 49u);

  EXPECT_EQ(s.prepare({0, 49, 33, 25}, 0), P::kFailed);
  EXPECT_FALSE(s.ready());
  EXPECT_EQ(s.prepare({65, 49, 33, 25}, 0), P::kRebuilt);
}

TEST(Scaler, LeavesTheDestinationAloneForAnotherSourceSize) {
  Scaler s;
  ASSERT_EQ(s.prepare({8, 8, 4, 4}, 0), Scaler::Prepared::kRebuilt);
  TestFrame f = makeFrame(9, 8, 32, 2);
  std::vector<uint8_t> out(4 * 4 * 4, 0x77);
  s.run(f.view(), Frame32{out.data(), 16});
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x77; }));
}

// ---- the pass against the reference ----------------------------------------------------------

struct SizeCase {
  uint32_t sw, sh, dw, dh;
};

const SizeCase kSizes[] = {
    {37, 23, 11, 7},  // shrink, odd sizes
    {5, 4, 17, 13},   // enlarge
    {13, 11, 29, 3},  // enlarge one axis, shrink the other
    {16, 9, 16, 20},  // one axis unchanged (still filtered)
    {64, 48, 3, 2},   // strong shrink
    {1, 1, 5, 3},     // single source pixel
    {6, 5, 1, 1},     // single destination pixel
    {1, 9, 4, 3},     // 1 x N source
    {20, 1, 7, 1},    // N x 1
    {1, 20, 1, 7},     {3, 2, 2, 3},
    {61, 900, 45, 40},  // tall: the pass works in several column strips
};

TEST(ResamplerPass, MatchesTheColumnOrderReference) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    for (uint32_t depth : {32u, 24u, 16u, 8u}) {
      for (const SizeCase& c : kSizes) {
        for (bool harsh : {false, true}) {
          TestFrame src = makeFrame(c.sw, c.sh, depth, c.sw * 31 + c.dh + depth + harsh, harsh);
          const auto expected = refResample(src, c.dw, c.dh, kind);
          Scaler s;
          ASSERT_EQ(s.prepare({c.sw, c.sh, c.dw, c.dh}, kind), Scaler::Prepared::kRebuilt);
          for (ResampleKernel kernel : supportedKernels()) {
            const auto got = runPass(s, src, c.dw, c.dh, kernel);
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
              worst = std::max(worst, std::abs(got[i] - expected[i]));
            EXPECT_LE(worst, 1) << "kind " << kind << " depth " << depth << " " << c.sw << "x"
                                << c.sh << " -> " << c.dw << "x" << c.dh << " kernel "
                                << static_cast<int>(kernel);
          }
        }
      }
    }
  }
}

TEST(ResamplerPass, FlatFramesStayFlatAndAlphaFollows) {
  // Weights that sum to one keep a flat picture exactly, whatever the filter.
  for (uint32_t kind : {0u, 1u, 2u}) {
    for (const SizeCase& c : kSizes) {
      TestFrame src;
      src.width = c.sw;
      src.height = c.sh;
      src.bytes.resize(size_t{c.sw} * c.sh * 4);
      for (size_t i = 0; i < src.bytes.size(); i += 4) {
        src.bytes[i] = 0;
        src.bytes[i + 1] = 77;
        src.bytes[i + 2] = 255;
        src.bytes[i + 3] = 128;
      }
      Scaler s;
      s.prepare({c.sw, c.sh, c.dw, c.dh}, kind);
      for (ResampleKernel kernel : supportedKernels()) {
        const auto got = runPass(s, src, c.dw, c.dh, kernel);
        for (size_t i = 0; i < got.size(); i += 4) {
          ASSERT_EQ(got[i], 0);
          ASSERT_EQ(got[i + 1], 77);
          ASSERT_EQ(got[i + 2], 255);
          ASSERT_EQ(got[i + 3], 128);
        }
      }
    }
  }
}

// The channel rule: sums a hair above an integer round up, exact integers do
// not. A box enlargement copies pixels with weight exactly 1.
TEST(ResamplerPass, BoxEnlargementCopiesPixelsExactly) {
  TestFrame src = makeFrame(3, 2, 32, 4);
  Scaler s;
  s.prepare({3, 2, 9, 4}, qov::ginput::kFilterBox);
  for (ResampleKernel kernel : supportedKernels()) {
    const auto got = runPass(s, src, 9, 4, kernel);
    // Destination column i is centred on source position i / 4 and row r on
    // r / 3 and takes the pixel j with c - 0.5 <= j < c + 0.5.
    const uint32_t col[9] = {0, 0, 0, 1, 1, 1, 1, 2, 2};
    const uint32_t row[4] = {0, 0, 1, 1};
    for (uint32_t r = 0; r < 4; ++r) {
      for (uint32_t i = 0; i < 9; ++i) {
        uint32_t px;
        std::memcpy(&px, &got[(size_t{r} * 9 + i) * 4], 4);
        EXPECT_EQ(px, src.pixel(col[i], row[r])) << i << "," << r;
      }
    }
  }
}

// A ramp 0 .. 3 enlarged 2 -> 5 by the triangle gives 0, 0.75, 1.5, 2.25, 3:
// the bias takes every fraction above a millionth up, so neither rounding to
// nearest (0 1 2 2 3) nor truncation (0 0 1 2 3) would match.
TEST(ResamplerPass, ChannelRuleRoundsFractionsUp) {
  TestFrame src;
  src.width = 2;
  src.height = 1;
  src.bytes = {0, 0, 0, 0, 3, 3, 3, 3};
  Scaler s;
  s.prepare({2, 1, 5, 1}, qov::ginput::kFilterTriangle);
  for (ResampleKernel kernel : supportedKernels()) {
    const auto got = runPass(s, src, 5, 1, kernel);
    const uint8_t expected[5] = {0, 1, 2, 3, 3};
    for (uint32_t i = 0; i < 5; ++i) {
      for (uint32_t ch = 0; ch < 4; ++ch)
        EXPECT_EQ(got[4 * i + ch], expected[i]) << i;
    }
  }
}

// ---- SIMD kernels against the plain one
// ----------------------------------------------------------

TEST(ResamplerKernels, SimdMatchesPlainByteForByte) {
  const SizeCase sizes[] = {
      {1280, 72, 640, 36}, {128, 72, 193, 109}, {97, 61, 45, 33},   {33, 17, 66, 35},  {7, 7, 1, 5},
      {5, 3, 2, 9},        {300, 4, 301, 5},    {60, 1500, 47, 20}, {45, 1100, 90, 9},
  };
  const auto kernels = supportedKernels();
  for (uint32_t kind : {0u, 1u, 2u}) {
    for (uint32_t depth : {32u, 16u}) {
      for (const SizeCase& c : sizes) {
        TestFrame src = makeFrame(c.sw, c.sh, depth, c.dw + kind, /*harsh=*/kind == 0);
        Scaler s;
        ASSERT_EQ(s.prepare({c.sw, c.sh, c.dw, c.dh}, kind), Scaler::Prepared::kRebuilt);
        const auto plain = runPass(s, src, c.dw, c.dh, ResampleKernel::kPlain);
        for (ResampleKernel kernel : kernels) {
          EXPECT_EQ(runPass(s, src, c.dw, c.dh, kernel), plain)
              << "kernel " << static_cast<int>(kernel) << " kind " << kind << " " << c.sw << "x"
              << c.sh << " -> " << c.dw << "x" << c.dh;
        }
      }
    }
  }
}

// Frames scaled through GFileGet are the same bytes whichever kernel the
// switch leaves in charge.
TEST(ResamplerKernels, FramesAreTheSameWithTheSimdKernelsSwitchedOff) {
  qovtest::TempDir dir;
  qovtest::RawImage raw = qovtest::rawSample(37, 23, 2, 4000);
  for (auto& frame : raw.frames) {
    uint32_t x = 99;
    for (auto& p : frame.pixels) {
      x = x * 1103515245u + 12345u;
      p = static_cast<uint8_t>(x >> 24);
    }
  }
  const std::string name = qovtest::rawWrite(dir.file("noise.raw"), raw);
  auto scaledFrames = [&] {
    std::vector<uint8_t> all;
    GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 50, 31, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                         nullptr, nullptr, nullptr);
    EXPECT_TRUE(g);
    if (!g) return all;
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(GFileGet(g, 0, 0x20000000u | 5000, 0, 100, 1.0f, 0), 1);
      all.insert(all.end(), g->OutBuffer, g->OutBuffer + size_t{g->OutPitch} * g->WindowHeight);
    }
    GFileClose(g);
    return all;
  };
  const std::vector<uint8_t> fast = scaledFrames();
  qov::ginput::setResampleSimd(false);
  EXPECT_EQ(qov::ginput::activeResampleKernel(), ResampleKernel::kPlain);
  const std::vector<uint8_t> plain = scaledFrames();
  qov::ginput::setResampleSimd(true);
  EXPECT_TRUE(qov::ginput::resampleKernelSupported(qov::ginput::activeResampleKernel()));
  ASSERT_FALSE(fast.empty());
  EXPECT_EQ(fast, plain);
}

}  // namespace
