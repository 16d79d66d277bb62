// Builds raw frame files ("RAWB") for tests and fuzz seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

struct RawFrame {
  // A palette record (768 bytes, red-green-blue) before the pixels; empty for
  // none.
  std::vector<uint8_t> palette;
  // width x height indexes, top row first; shorter vectors are padded with 0.
  std::vector<uint8_t> pixels;
};

struct RawImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Positive: the period in 10 us units; zero or negative: minus the period
  // in milliseconds.
  int32_t period = 0;
  // The header's frame count; by default the number of frames given.
  int64_t frameCountField = -1;
  std::vector<RawFrame> frames;
};

// A grey-ramp palette for palette records.
std::vector<uint8_t> rawGreyPalette();

// A small sample: `frames` frames of width x height, the first with a
// palette record, pixels varying per frame.
RawImage rawSample(uint32_t width, uint32_t height, uint32_t frames, int32_t period);

// The whole file.
std::vector<uint8_t> rawBuild(const RawImage& image);

// Writes a file and returns its name.
std::string rawWrite(const std::string& path, const RawImage& image);

}  // namespace qovtest
