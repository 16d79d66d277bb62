// The frame at hand and the processing stages it passes through after a
// source frame has been read: resampling (with softening), deinterlace,
// gamma, threshold, contrast, brightness, median and the pre-dither.
//
// The frame at hand is described by the record's FrameStart (top-left pixel),
// FramePitch (negative for bottom-up frames), FrameDepth, FrameCrop (the
// pixel at CropX, CropY) and, for indexed frames, SourcePalette. Its size is
// the source size until the resampler has run and the scaled size after it;
// a pre-dithered frame is only the visible part (FrameCrop == FrameStart).
// A null FrameStart means there is no picture to deliver.
//
// Every stage that makes a new frame writes it into the work frame that does
// not hold the current one (WorkBuffer[0] first), so at most two 32-bit
// frames of the scaled size exist per handle.
#pragma once

#include <cstdint>

#include "ginput/dsp/pixel_fetch.h"
#include "qovutil/gfile.h"

namespace qov::ginput {

// Sends a text to the handle's callback, if it has one; the answer is not
// read.
void sendMessage(const GFile& g, const char* text, int32_t code);
extern const char kOutOfMemory[];  // "Out of memory", sent with code 2

// The filter settings of one GFileGet call.
struct FrameSettings {
  uint32_t median = 0;        // nonzero: 3 x 3 median
  uint32_t soften = 0;        // low 16 bits horizontal, high 16 vertical, 1/256 %
  uint32_t contrast = 0;      // 0-128 (GFileGet limits it)
  uint32_t brightness = 100;  // percent
  float gamma = 1.0f;
  uint32_t threshold = 0;
};

// The settings of GFileGet's and GFileBestPalette's arguments; a contrast
// above 128 counts as 128.
FrameSettings frameSettings(uint32_t median, uint32_t soften, uint32_t contrast,
                            uint32_t brightness, float gamma, uint32_t threshold);

// Points the frame at hand at a frame of width x height and places FrameCrop
// on (CropX, CropY) of it; at FrameStart when that pixel lies outside (the
// visible part is then empty, or the frame is not at its final size yet).
void setFrameAtHand(GFile& g, uint8_t* start, int32_t pitch, uint32_t depth, uint32_t width,
                    uint32_t height);

// Drops the frame at hand: nothing is delivered from it.
void clearFrameAtHand(GFile& g);

// The frame at hand as the stages read it.
FrameView frameAtHand(const GFile& g, uint32_t width, uint32_t height);

// Runs the stages on the frame at hand, which has the source size. Stages
// with neutral settings are skipped. When memory for a pass or a work frame
// runs out, "Out of memory" goes to the callback (code 2) and the frame at
// hand is dropped, so the previous output stays.
void processFrame(GFile& g, const FrameSettings& settings);

// Bytes of one work frame: the scaled size at 32 bits plus 4, and at least
// one byte per source pixel (a 4-bit source frame is unpacked into a work
// frame before the stages read it). 0 when that does not fit 32 bits.
uint32_t workFrameBytes(const GFile& g);

}  // namespace qov::ginput
