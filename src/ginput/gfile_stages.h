// The frame at hand and the processing stages it passes through after a
// source frame has been read: resampling (with softening), deinterlace,
// gamma, threshold, contrast, brightness, median and the pre-dither.
//
// The frame at hand passes as one value (FrameAtHand: start, pitch, depth,
// size, palette) from a source's read through the stages: each stage takes a
// frame and gives a frame. Its size is the source size until the resampler
// has run and the scaled size after it; a pre-dithered frame is only the
// visible part. The record's FrameStart, FramePitch, FrameDepth and FrameCrop
// (the pixel at CropX, CropY) are written from the last value for the
// delivery and for callers that read them; nothing reads them back as the
// input of a source's read or of a stage, since a stage may have left them
// describing one of its own work frames. A null FrameStart means there is no
// picture to deliver.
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

// A frame as it passes from a source's read through the stages. A null
// start: no picture.
struct FrameAtHand {
  uint8_t* start = nullptr;  // the top-left pixel
  int32_t pitch = 0;         // bytes from one row to the next down; negative for bottom-up
  uint32_t depth = 8;        // bits per pixel: 4, 8, 16, 24 or 32
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* palette = nullptr;  // 768 bytes, for indexed frames
  // Only the visible part of the window (a pre-dithered frame): its first
  // pixel is the one at (CropX, CropY).
  bool visibleOnly = false;

  FrameView view() const { return FrameView{start, pitch, width, height, depth, palette}; }
};

// Writes the record's frame-at-hand fields from `frame`: FrameCrop on
// (CropX, CropY) of it, or on its start when that pixel lies outside (the
// visible part is then empty) or the frame is only the visible part.
void setFrameAtHand(GFile& g, const FrameAtHand& frame);

// Drops the frame at hand: nothing is delivered from it.
void clearFrameAtHand(GFile& g);

// True when the record's frame at hand is a picture of the handle's own:
// there is one, and it is not the previous output shown again after a read
// that failed.
bool holdsNewPicture(const GFile& g);

// Runs the stages on `frame`, a new frame from the source (of the source
// size, unless a list passes an item's frame of another size without
// scaling it), and makes the result the frame at hand. Stages with neutral
// settings are skipped. Returns the frame at hand; when memory for a pass or
// a work frame runs out, "Out of memory" goes to the callback (code 2) and
// the frame at hand is dropped (a null start), so the previous output stays.
FrameAtHand processFrame(GFile& g, const FrameAtHand& frame, const FrameSettings& settings);

// Bytes of one work frame: the scaled size at 32 bits plus 4, and at least
// one byte per source pixel (a 4-bit source frame is unpacked into a work
// frame before the stages read it). 0 when that does not fit 32 bits.
uint32_t workFrameBytes(const GFile& g);

}  // namespace qov::ginput
