// Raw frame files ("RAWB"): a 20-byte little-endian header (magic, frame
// count, width, height, frame period) followed by the frames. Each frame is a
// run of records, each with a 32-bit tag: tag 0 carries a 768-byte palette
// and another record follows; tag 1 carries width x height 8-bit pixels, top
// row first, and ends the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ginput/gfile_geometry.h"

namespace qov::ginput {

constexpr size_t kRawHeaderBytes = 20;
constexpr uint32_t kRawReadBuffer = 16384;
constexpr uint32_t kRawPaletteTag = 0;
constexpr uint32_t kRawPixelsTag = 1;

struct RawHeader {
  uint32_t frames = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Positive: the period in 10 us units; zero or negative: minus the period
  // in milliseconds.
  int32_t period = 0;
};

// Reads the header from the file's first bytes. Empty when there are fewer
// than 20 bytes, the magic is not "RAWB", there are no frames, or a side is 0
// or a 32-bit frame of that size would not fit in 32-bit sizes.
std::optional<RawHeader> parseRawHeader(std::span<const uint8_t> bytes);

// Source rate of a period field, as a fraction not yet reduced. A period of
// 0 has no rate; it gives the still-image rate.
Rate rawSourceRate(int32_t period);

}  // namespace qov::ginput
