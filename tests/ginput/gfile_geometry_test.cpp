// Scaled size, window fit, frame range and rate arithmetic of GFileOpen, and
// the raw frame file header.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "ginput/gfile_geometry.h"
#include "ginput/sources/gfile_raw.h"
#include "qovutil/gfile.h"
#include "support/raw_writer.h"

using namespace qov::ginput;

namespace {

// The width and height arguments carry more than pixel sizes, as the table shows: 0 takes the
// source, -1 follows the aspect ratio, -2 to -1000 are whole multiples, and values below -1000 are
// thousandths counted from there. So -1500 is 500 thousandths, and 640 becomes 320.
struct ScaleCase {
  const char* what;
  int32_t width, height;
  Size source;
  uint32_t flags;
  Size expected;
};

// Halving comes after the aspect ratio is applied: {-1, 240} on 640 x 480 gives 320 x 240, and
// only then does the height drop to 120. In the saturating row, 2147482648 thousandths of 4096 is
// about 8.8 thousand million, which does not fit in 32 bits.
const ScaleCase kScaleCases[] = {
    {"source size", 0, 0, {640, 480}, 0, {640, 480}},
    {"both keep aspect", -1, -1, {640, 480}, 0, {640, 480}},
    {"width from height", -1, 240, {640, 480}, 0, {320, 240}},
    {"height from width", 200, -1, {640, 480}, 0, {200, 150}},
    {"thousandths half", -1500, 0, {640, 480}, 0, {320, 480}},
    {"thousandths double with aspect", -3000, -1, {640, 480}, 0, {1280, 960}},
    {"multiples", -2, -3, {100, 50}, 0, {200, 150}},
    {"-1000 is a multiple", -1000, 0, {7, 5}, 0, {7000, 5}},
    {"thousandths to 0 take the source", -1001, -1100, {640, 480}, 0, {640, 48}},
    {"thousandths to 0 with aspect", -1001, -1, {640, 480}, 0, {640, 480}},
    {"aspect from a width of 0", -1, -1001, {640, 480}, 0, {640, 480}},
    {"halve both", 0, 0, {640, 480}, GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, {320, 240}},
    {"halve width only", 0, 0, {641, 480}, GFILE_HALF_WIDTH, {320, 480}},
    {"halve height only", -1, 240, {640, 480}, GFILE_HALF_HEIGHT, {320, 120}},
    {"halving never reaches 0", 1, 1, {640, 480}, GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT, {1, 1}},
    {"aspect rounding down to 0 is at least 1", 1, -1, {640, 1}, 0, {1, 1}},
    {"huge thousandths saturate",
     std::numeric_limits<int32_t>::min(),
     0,
     {4096, 4096},
     0,
     {0xFFFFFFFFu, 4096}},
};

// The checks are EXPECTs labelled with the row's text, so one wrong row does not hide the rows
// after it.
TEST(GFileGeometry, ScaledSize) {
  for (const ScaleCase& c : kScaleCases) {
    const Size s = scaledSize(c.width, c.height, c.source, c.flags);
    EXPECT_EQ(s.width, c.expected.width) << c.what;
    EXPECT_EQ(s.height, c.expected.height) << c.what;
  }
}

// One axis of the window at a time. The expected values are the visible pixels, the padding before
// as a negative number, the padding after, and the crop into the scaled image.
struct FitCase {
  int32_t origin;
  uint32_t window, scaled;
  AxisFit expected;
};

// At origin 600 a window of 100 meets only the last 40 pixels of 640, so 60 are padding. At origin
// -200 the leading padding stops at -100, the window's own size, because more would exceed the
// window.
const FitCase kFitCases[] = {
    {0, 640, 640, {640, 0, 0, 0}},
    {10, 100, 640, {100, 0, 0, 10}},
    {600, 100, 640, {40, 0, 60, 600}},
    {640, 100, 640, {0, 0, 100, 640}},
    // Wholly right of the image: the window is all padding.
    {700, 100, 640, {0, 0, 100, 700}},
    {-10, 100, 80, {80, -10, 10, 0}},
    {-10, 50, 80, {40, -10, 0, 0}},
    {-10, 90, 80, {80, -10, 0, 0}},
    {-100, 100, 80, {0, -100, 0, 0}},
    // Wholly left of the image: the window is all padding.
    {-200, 100, 80, {0, -100, 0, 0}},
};

TEST(GFileGeometry, WindowFit) {
  for (const FitCase& c : kFitCases) {
    const AxisFit f = fitAxis(c.origin, c.window, c.scaled);
    SCOPED_TRACE(testing::Message()
                 << "origin " << c.origin << " window " << c.window << " scaled " << c.scaled);
    EXPECT_EQ(f.visible, c.expected.visible);
    EXPECT_EQ(f.padBefore, c.expected.padBefore);
    EXPECT_EQ(f.padAfter, c.expected.padAfter);
    EXPECT_EQ(f.crop, c.expected.crop);
  }
}

// The table above pins exact values; this sweep checks the sum rule over origins that reach past
// both ends of the image, with windows smaller and larger than it.
TEST(GFileGeometry, WindowFitCoversTheWindowExactly) {
  // The frame reader fills visible + pads; together they must be the window
  // for every origin, or it writes past the delivered frame.
  for (int32_t x = -300; x <= 300; x += 7) {
    for (uint32_t window : {1u, 50u, 80u, 100u, 250u}) {
      for (uint32_t scaled : {1u, 80u, 200u}) {
        const AxisFit f = fitAxis(x, window, scaled);
        // The leading padding is negative, so it is negated before adding. The sum is made in 64
        // bits so that a wrong, huge value cannot wrap round to the right total.
        EXPECT_EQ(uint64_t{f.visible} + uint64_t(-int64_t{f.padBefore}) + f.padAfter, window)
            << "x " << x << " window " << window << " scaled " << scaled;
        EXPECT_LE(f.padBefore, 0);
        // The crop is bounded only while something is visible: at origin 700 on an image of 640 it
        // is 700, beyond the image, and nothing is copied.
        if (f.visible) {
          EXPECT_LE(uint64_t{f.crop} + f.visible, scaled);
        }
      }
    }
  }
}

// The first and last frame count from 1 and 0 leaves that end open, while the resulting skip
// counts from 0. Frames 10 to 20 therefore become skip 9 and 11 frames.
struct RangeCase {
  uint32_t first, last, sourceFrames;
  FrameRange expected;
};

// A first frame past the end falls back to the last one (150 of 100 gives skip 99), a last before
// the first still yields one frame, and a longer run is cut to 0xFFFFFF frames.
const RangeCase kRangeCases[] = {
    {0, 0, 100, {0, 100}},
    {150, 0, 100, {99, 1}},
    {10, 20, 100, {9, 11}},
    {1, 1, 100, {0, 1}},
    {20, 10, 100, {19, 1}},
    {0, 500, 100, {0, 100}},
    {0, 0, 0x1000000, {0, 0xFFFFFF}},
    {0, 0, 1, {0, 1}},
    {3, 0, 0, {0, 0}},
};

TEST(GFileGeometry, FrameRange) {
  for (const RangeCase& c : kRangeCases) {
    const FrameRange r = frameRange(c.first, c.last, c.sourceFrames);
    EXPECT_EQ(r.skip, c.expected.skip) << c.first << ".." << c.last << " of " << c.sourceFrames;
    EXPECT_EQ(r.frames, c.expected.frames) << c.first << ".." << c.last << " of " << c.sourceFrames;
  }
}

// The fields up to the frame count are inputs to computeTiming; source2 and those after it are the
// results, where source2 is the source rate after reduction and defaulting.
struct TimingCase {
  const char* what;
  Rate source, playArg, outArg;
  uint32_t frames;
  Rate source2, play, out;
  int32_t period;
  uint32_t outFrames;
};

// The negative period is 100000 divided by the output rate, rounded towards zero: 30000/1001 gives
// -3336. The output count is frames times output rate over play rate, so 100 frames played at 30
// and output at 15 make 50.
const TimingCase kTimingCases[] = {
    {"half rate", {30, 1}, {0, 0}, {15, 1}, 100, {30, 1}, {30, 1}, {15, 1}, -6666, 50},
    {"still defaults", {15, 1}, {0, 0}, {0, 0}, 1, {15, 1}, {15, 1}, {15, 1}, -6666, 1},
    {"ntsc",
     {30000, 1001},
     {0, 0},
     {0, 0},
     300,
     {30000, 1001},
     {30000, 1001},
     {30000, 1001},
     -3336,
     300},
    {"source reduced", {100000, 4000}, {0, 0}, {0, 0}, 10, {25, 1}, {25, 1}, {25, 1}, -4000, 10},
    {"timing overrides the source",
     {25, 1},
     {60, 2},
     {15, 1},
     100,
     {25, 1},
     {30, 1},
     {15, 1},
     -6666,
     50},
    {"a zero term keeps the source rate",
     {25, 1},
     {30, 0},
     {0, 7},
     10,
     {25, 1},
     {25, 1},
     {25, 1},
     -4000,
     10},
    {"output with no frames falls back",
     {30, 1},
     {0, 0},
     {1, 1},
     1,
     {30, 1},
     {30, 1},
     {30, 1},
     -3333,
     1},
    {"zero numerator is no rate", {0, 1}, {0, 0}, {0, 0}, 5, {15, 1}, {15, 1}, {15, 1}, -6666, 5},
    {"zero denominator is no rate",
     {1000, 0},
     {0, 0},
     {0, 0},
     5,
     {15, 1},
     {15, 1},
     {15, 1},
     -6666,
     5},
    {"count saturates",
     {1, 1},
     {0, 0},
     {0xFFFFFFFF, 1},
     0xFFFFFFFF,
     {1, 1},
     {1, 1},
     {0xFFFFFFFF, 1},
     0,
     0xFFFFFFFF},
};

// Numerators and denominators are compared separately, so an equal but unreduced rate fails: 60/2
// has to come back as 30/1.
TEST(GFileGeometry, Timing) {
  for (const TimingCase& c : kTimingCases) {
    SCOPED_TRACE(c.what);
    const Timing t = computeTiming(c.source, c.playArg, c.outArg, c.frames);
    EXPECT_EQ(t.source.num, c.source2.num);
    EXPECT_EQ(t.source.den, c.source2.den);
    EXPECT_EQ(t.play.num, c.play.num);
    EXPECT_EQ(t.play.den, c.play.den);
    EXPECT_EQ(t.out.num, c.out.num);
    EXPECT_EQ(t.out.den, c.out.den);
    EXPECT_EQ(t.framePeriod, c.period);
    EXPECT_EQ(t.outFrames, c.outFrames);
  }
}

// A positive period divides 100000 and a negative one divides 1000, so 4000 and -40 both mean 25
// per second. The fractions are expected unreduced here, and the smallest int32_t must be negated
// without overflow.
TEST(GFileGeometry, RawPeriodGivesTheSourceRate) {
  struct Case {
    int32_t period;
    Rate rate;
  };
  const Case cases[] = {
      {4000, {100000, 4000}},
      {1, {100000, 1}},
      {-40, {1000, 40}},
      {0, {15, 1}},
      {std::numeric_limits<int32_t>::min(), {1000, 0x80000000u}},
  };
  for (const Case& c : cases) {
    const Rate r = rawSourceRate(c.period);
    EXPECT_EQ(r.num, c.rate.num) << c.period;
    EXPECT_EQ(r.den, c.rate.den) << c.period;
  }
}

TEST(GFileGeometry, RawHeaderParsing) {
  const std::vector<uint8_t> file = qovtest::rawBuild(qovtest::rawSample(4, 3, 2, -40));
  const std::optional<RawHeader> h = parseRawHeader(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frames, 2u);
  EXPECT_EQ(h->width, 4u);
  EXPECT_EQ(h->height, 3u);
  EXPECT_EQ(h->period, -40);

  // Every truncation of the header fails.
  for (size_t n = 0; n < 20; ++n) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(parseRawHeader(cut)) << n;
  }

  struct Bad {
    const char* what;
    uint32_t frames, width, height;
  };
  // Each row breaks one field. In the last, 0x10000 x 0x10000 is already 2^32 pixels before the
  // four bytes of each are counted.
  const Bad bad[] = {
      {"no frames", 0, 4, 3},
      {"zero width", 2, 0, 3},
      {"zero height", 2, 4, 0},
      {"width past the signed pitch", 2, 0x80000000u, 1},
      {"32-bit frame too large for 32-bit sizes", 2, 0x10000, 0x10000},
  };
  for (const Bad& b : bad) {
    qovtest::RawImage image;
    image.frameCountField = b.frames;
    image.width = b.width;
    image.height = b.height;
    const std::vector<uint8_t> header = qovtest::rawBuild(image);
    EXPECT_FALSE(parseRawHeader(header)) << b.what;
  }
  // Starting from the file that parsed above and changing a single byte leaves the magic as the
  // only reason for the refusal.
  std::vector<uint8_t> wrongMagic(file);
  wrongMagic[3] = 'A';
  EXPECT_FALSE(parseRawHeader(wrongMagic));
}

}  // namespace
