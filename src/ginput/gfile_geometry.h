// The arithmetic GFileOpen applies once the source is known: scaled size,
// output window, frame range and the three frame rates. Pure functions of
// their arguments, so every rule can be checked on its own.
#pragma once

#include <cstdint>

struct GFile;

namespace qov::ginput {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Rate {
  uint32_t num = 0;
  uint32_t den = 0;
};

// Rate of every source that has no rate of its own (still images, and any
// source rate that is not a usable fraction).
inline constexpr Rate kStillRate{15, 1};

// The rate of a frame period d as FLIC and Quintor headers give it: minus the
// period in 10 us units when negative, milliseconds when positive, 0 for a
// still.
constexpr Rate periodRate(int32_t d) {
  if (d < 0) return Rate{100000, static_cast<uint32_t>(-static_cast<int64_t>(d))};
  if (d == 0) return kStillRate;
  return Rate{1000, static_cast<uint32_t>(d)};
}

// Scaled size from the width and height arguments of GFileOpen:
//   below -1000       thousandths of the source size (-1500 = half)
//   -1000 .. -2       an integer multiple of the source size
//   -1                keep the aspect ratio of the other axis (both -1: source size)
//   0                 the source size
// The 0 rule comes after the conversions, so a scale that rounds down to 0
// also gives the source size. GFILE_HALF_WIDTH / GFILE_HALF_HEIGHT in flags
// then halve an axis, and each axis is at least 1. Results that do not fit 32
// bits saturate.
Size scaledSize(int32_t width, int32_t height, Size source, uint32_t flags);

// How one axis of the output window meets the scaled image. The window starts
// at `origin` in scaled-image coordinates. Invariant:
//   visible + (-padBefore) + padAfter == window
// so the frame reader fills exactly the window, whatever the origin.
struct AxisFit {
  uint32_t visible = 0;   // window pixels the image covers
  int32_t padBefore = 0;  // minus the window pixels before the image (0 or negative)
  uint32_t padAfter = 0;  // window pixels after the image
  uint32_t crop = 0;      // first image pixel the window shows
};
AxisFit fitAxis(int32_t origin, uint32_t window, uint32_t scaled);

// Fits a scaled picture of width x height into g's window at (XArg, YArg):
// sets VisibleWidth/Height and the padding, and returns the crop of each axis
// (first image column and row the window shows) for the caller to keep or not.
struct WindowCrop {
  uint32_t x = 0;
  uint32_t y = 0;
};
WindowCrop fitWindow(GFile& g, uint32_t width, uint32_t height);

// Frame range from 1-based inclusive first/last (0 = open end) over a source
// of `sourceFrames`. A source without frames gives an empty range.
struct FrameRange {
  uint32_t skip = 0;    // frames before the first delivered one
  uint32_t frames = 0;  // frames in the range
};
FrameRange frameRange(uint32_t first, uint32_t last, uint32_t sourceFrames);

// Reduces a rate to lowest terms. A rate with a zero term is not a rate: it
// becomes kStillRate, so no later division by either term can fault.
Rate reduceRate(Rate r);

// Output frames for `frames` source frames timed at `play` and delivered at
// `out`, before the "at least 1" rule; saturates at 32 bits. Zero terms give 0.
uint64_t outputFrameCount(Rate play, uint32_t frames, Rate out);

// Minus the output frame period in 10 us units.
int32_t framePeriod(Rate out);

struct Timing {
  Rate source;              // the source rate, reduced
  Rate play;                // the rate source frames are timed at
  Rate out;                 // the delivered rate
  int32_t framePeriod = 0;  // minus the output period in 10 us units
  uint32_t outFrames = 0;   // at least 1
};
// The timing rate is `playArg` when both its terms are nonzero, else the
// source rate; the output rate is `outArg` when both its terms are nonzero
// and it yields at least one output frame, else the timing rate.
Timing computeTiming(Rate source, Rate playArg, Rate outArg, uint32_t frames);

}  // namespace qov::ginput
