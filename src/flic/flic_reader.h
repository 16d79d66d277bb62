// FLIC decoding at the byte level: the file header, frame chunk headers, and
// the subchunks of one frame applied to a frame buffer and a palette.
// QOVFlicOpen and QOVFlicGetNext read the bytes from the file and hand them
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "flic/flic_format.h"

namespace qov::flic {

// What QOVFlicOpen takes from the 128-byte file header.
struct Header {
  uint32_t fileSize;    // as stored
  uint32_t frames;      // frames before the loop frame
  uint32_t width;       // picture width in pixels
  uint32_t height;      // picture height in pixels
  int32_t period;       // minus the time per frame in 10 us units
  uint32_t firstFrame;  // file offset of the first frame chunk
};

// Checks and reads a file header. nullopt for fewer than 128 bytes, a magic
// that is neither FLI nor FLC, or an FLC header with a side over kFlcMaxSide
// or a depth other than 8.
std::optional<Header> parseHeader(std::span<const uint8_t> bytes);

// A frame chunk's 16-byte header: the bytes of data that follow it (0 for a
// size below the header's own, which is no frame at all) and the subchunk
// count.
struct FrameHeader {
  uint32_t dataBytes;
  uint32_t chunks;
};
FrameHeader parseFrameHeader(std::span<const uint8_t, kFrameHeaderBytes> bytes);

// The frame buffer a frame is decoded into: `height` rows of `pitch` bytes,
// of which the first `width` are picture. Decoders write whole rows up to
// the pitch (a run may reach into the row padding, as the last pixel pair of
// an odd-width picture does) but never past it, and only rows below `height`.
struct FrameTarget {
  uint8_t* pixels;
  uint32_t pitch;
  uint32_t width;
  uint32_t height;
  uint8_t* palette;  // 768 bytes
};

// Decodes up to `chunks` subchunks of one frame's data (the bytes after the
// 16-byte frame header). A subchunk whose size runs past the data is decoded
// as far as the data goes and ends the frame; one whose size is smaller than
// its own header ends the frame. A raw picture subchunk (kCopy) is read up
// to the end of the data when it declares fewer bytes than the picture
// holds. Returns true when a colour subchunk was
// decoded.
bool decodeFrame(std::span<const uint8_t> data, uint32_t chunks, const FrameTarget& target);

}  // namespace qov::flic
