/*
 * Turns size, window, frame-range and rate arguments into usable numbers, computing in 64 or 128
 * bits where 32 could overflow. scaledSize converts both axes first and then applies the aspect,
 * zero and halving rules in that order. fitWindow runs fitAxis once per axis and stores the
 * results in the record, the one place here that writes to a GFile. computeTiming reduces its
 * rates before outputFrameCount and framePeriod divide by their terms.
 */
#include "ginput/gfile_geometry.h"

#include <algorithm>
#include <limits>

#include "qovutil/gfile.h"
#include "qovutil/strings.h"

namespace qov::ginput {

namespace {

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// One size argument after the scale encodings: -1 (keep aspect) or a
// non-negative size, at most kMaxU32.
int64_t convertSizeArg(int32_t arg, uint32_t source) {
  const int64_t v = arg;
  uint64_t size;
  if (v < -1000) {
    // For -1500 and a source of 640 this is 500 * 640 / 1000 = 320. In 64 bits the product cannot
    // overflow.
    size = static_cast<uint64_t>(-v - 1000) * source / 1000;
  } else if (v < -1) {
    size = static_cast<uint64_t>(-v) * source;
  } else {
    return v;
  }
  return static_cast<int64_t>(std::min(size, kMaxU32));
}

// other * numerator / denominator for the aspect rule; 0 when the source has
// no extent on that axis (the 0 rule then takes over).
uint64_t keepAspect(uint64_t other, uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return 0;
  return std::min(other * numerator / denominator, kMaxU32);
}

}  // namespace

Size scaledSize(int32_t width, int32_t height, Size source, uint32_t flags) {
  int64_t w = convertSizeArg(width, source.width);
  int64_t h = convertSizeArg(height, source.height);
  if (w == -1 && h == -1) {
    w = source.width;
    h = source.height;
  } else if (w == -1) {
    // Height is resolved by now, possibly to 0; a 0 carries over to the width, and both axes then
    // take the source size below. From 640 x 480, height 240 gives 240 * 640 / 480 = 320.
    w = static_cast<int64_t>(keepAspect(static_cast<uint64_t>(h), source.width, source.height));
  }
  if (h == -1) {
    h = static_cast<int64_t>(keepAspect(static_cast<uint64_t>(w), source.height, source.width));
  }
  if (w == 0) w = source.width;
  if (h == 0) h = source.height;
  // Halving comes after the zero rule, so a width of 1 becomes 0 here and is raised to 1 at the
  // end instead of turning into the source width.
  if (flags & GFILE_HALF_WIDTH) w /= 2;
  if (flags & GFILE_HALF_HEIGHT) h /= 2;
  return Size{static_cast<uint32_t>(std::max<int64_t>(w, 1)),
              static_cast<uint32_t>(std::max<int64_t>(h, 1))};
}

WindowCrop fitWindow(GFile& g, uint32_t width, uint32_t height) {
  const AxisFit columns = fitAxis(g.XArg, g.WindowWidth, width);
  g.VisibleWidth = columns.visible;
  g.PadLeft = columns.padBefore;
  g.PadRight = columns.padAfter;
  const AxisFit rows = fitAxis(g.YArg, g.WindowHeight, height);
  g.VisibleHeight = rows.visible;
  g.PadTop = rows.padBefore;
  g.PadBottom = rows.padAfter;
  return {columns.crop, rows.crop};
}

AxisFit fitAxis(int32_t origin, uint32_t window, uint32_t scaled) {
  const int64_t x = origin;
  const int64_t win = window;
  const int64_t s = scaled;
  AxisFit fit;
  if (x >= 0) {
    fit.crop = static_cast<uint32_t>(x);
    if (x + win <= s) {
      fit.visible = window;
    } else if (x > s) {
      // Wholly right of the image: the whole window is padding.
      fit.padAfter = window;
    } else {
      // The window runs off the right edge: origin 250, window 100 and 320 pixels give 70 visible
      // and 30 after.
      fit.visible = static_cast<uint32_t>(s - x);
      fit.padAfter = static_cast<uint32_t>(x + win - s);
    }
    return fit;
  }
  if (x + win < 0) {
    // Wholly left of the image: the whole window is padding.
    fit.padBefore =
        static_cast<int32_t>(std::max<int64_t>(-win, std::numeric_limits<int32_t>::min()));
  } else if (x + win <= s) {
    fit.visible = static_cast<uint32_t>(x + win);
    fit.padBefore = origin;
  } else {
    // The window covers the whole image: origin -20, window 400 and 320 pixels give 20 before, 320
    // visible and 60 after.
    fit.visible = scaled;
    fit.padBefore = origin;
    fit.padAfter = static_cast<uint32_t>(x + win - s);
  }
  return fit;
}

FrameRange frameRange(uint32_t first, uint32_t last, uint32_t sourceFrames) {
  if (sourceFrames == 0) return {};
  if (first == 0) first = 1;
  if (last == 0) last = 0xFFFFFF;
  first = std::min(first, sourceFrames);
  // A last frame before the first leaves one frame: 8 to 3 of 10 becomes 8 to 8, so skip 7 and
  // deliver 1.
  last = std::max(std::min(last, sourceFrames), first);
  return FrameRange{first - 1, last - (first - 1)};
}

Rate reduceRate(Rate r) {
  if (r.num == 0 || r.den == 0) return kStillRate;
  GCDNums(&r.num, &r.den);
  return r;
}

uint64_t outputFrameCount(Rate play, uint32_t frames, Rate out) {
  using U128 = unsigned __int128;
  const U128 divisor = U128{out.den} * play.num;
  if (divisor == 0) return 0;
  // Dividing once, at the end, truncates once: 30 frames at 15/1 delivered at 30/1 give 30 * 30 /
  // 15 = 60. Three 32-bit factors need up to 96 bits, hence the 128-bit type.
  const U128 count = U128{play.den} * frames * out.num / divisor;
  return count > kMaxU32 ? kMaxU32 : static_cast<uint64_t>(count);
}

int32_t framePeriod(Rate out) {
  if (out.num == 0) return 0;
  const auto period = static_cast<uint32_t>(uint64_t{100000} * out.den / out.num);
  // A rate of 15/1 has period 6666 and returns -6666. The negation is done unsigned, where it
  // cannot overflow.
  return static_cast<int32_t>(0u - period);
}

Timing computeTiming(Rate source, Rate playArg, Rate outArg, uint32_t frames) {
  Timing t;
  t.source = reduceRate(source);
  t.play = (playArg.num != 0 && playArg.den != 0) ? reduceRate(playArg) : t.source;
  t.out = t.play;
  if (outArg.num != 0 && outArg.den != 0) {
    const Rate candidate = reduceRate(outArg);
    // One frame at 15/1 delivered at 1/1 would count 1 / 15, cut to 0, so the output keeps the
    // timing rate.
    if (outputFrameCount(t.play, frames, candidate) != 0) t.out = candidate;
  }
  t.framePeriod = framePeriod(t.out);
  t.outFrames =
      static_cast<uint32_t>(std::max<uint64_t>(outputFrameCount(t.play, frames, t.out), 1));
  return t;
}

}  // namespace qov::ginput
