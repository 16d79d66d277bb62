// Processing stages of the frame pipeline after resampling: deinterlace,
// gamma, threshold, contrast, brightness, 3 x 3 median and the pre-dither to
// 24 bits. Each reads its input through the fetch rule of the input's depth
// and writes 32-bit pixels (the pre-dither packed 24-bit ones) of the same
// size. The caller skips a stage whose setting is neutral.
#pragma once

#include <cmath>
#include <cstdint>

#include "ginput/dsp/pixel_fetch.h"

namespace qov::ginput {

// GFile.Deinterlace: 1 keeps the even rows, 2 the odd rows; +8 blends each
// kept row with its neighbour of the other field first.
constexpr uint32_t kDeinterlaceFirst = 1;
constexpr uint32_t kDeinterlaceSecond = 2;
constexpr uint32_t kDeinterlaceBlend = 8;

inline bool deinterlaceActive(uint32_t deinterlace, uint32_t height) {
  return (deinterlace & 7) != 0 && height > 1;
}

// Rebuilds the frame from one field: output row 2i is kept row i, row 2i + 1
// the truncating per-byte average (alpha too) of rows 2i and 2i + 2, and the
// rows below the last kept one repeat it. `out` must not overlap `in`.
// Without an active mode the frame is copied.
void deinterlaceFrame(const FrameView& in, uint32_t deinterlace, const Frame32& out);

inline bool gammaActive(float gamma) {
  return std::fabs(static_cast<double>(gamma) - 1.0) > 0.0001;
}

// Red, green, blue v become round(255 (v / 255)^gamma), clamped; alpha kept.
// May work in place on a 32-bit frame (out == in).
void gammaFrame(const FrameView& in, float gamma, const Frame32& out);

// Pixels whose red, green and blue are all at most `threshold` become black,
// alpha kept. May work in place.
void thresholdFrame(const FrameView& in, uint32_t threshold, const Frame32& out);

// Contrast stretch by c (taken as 128 when larger): 255 when v >= 255 - c,
// else 0 when v <= c, else (v - c) 255 / (255 - 2c). So c = 128 thresholds at
// 127. Alpha kept. May work in place.
void contrastFrame(const FrameView& in, uint32_t contrast, const Frame32& out);

// Red, green, blue v become min(255, v percent / 100); alpha kept. May work
// in place.
void brightnessFrame(const FrameView& in, uint32_t percent, const Frame32& out);

// Each byte of every pixel off the border becomes the median of that byte
// over the 3 x 3 neighbourhood; border rows and columns are copied. `out`
// must not overlap `in`.
void medianFrame(const FrameView& in, const Frame32& out);

extern const uint8_t kPreDitherTable[64];

// Ordered dither of smooth areas to 16 levels per channel, as a packed 24-bit
// frame of `visible`'s size with pitch width x 3 (no slack needed). Border
// pixels, dark areas and areas that are flat or busy enough are copied.
// `out` must not overlap `visible`.
void preDitherFrame(const FrameView& visible, uint8_t* out);

}  // namespace qov::ginput
