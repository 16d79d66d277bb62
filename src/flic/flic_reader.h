// FLIC frame decoding: the subchunks of one frame chunk applied to a frame
// buffer and a palette. QOVFlicGetNext reads a frame chunk from the file and
// hands its data here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qov::flic {

// A bounded little-endian reader over bytes of the file. Reads past the end
// give zeros and set `overrun`, which stays set; callers check it once per
// packet rather than per byte.
struct ByteReader {
  const uint8_t* at;
  const uint8_t* end;
  bool overrun = false;

  size_t left() const { return static_cast<size_t>(end - at); }
  uint8_t u8() {
    if (at == end) {
      overrun = true;
      return 0;
    }
    return *at++;
  }
  uint16_t u16() {
    const uint8_t lo = u8();
    return static_cast<uint16_t>(lo | u8() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | uint32_t{u16()} << 16;
  }
  // The next n bytes, or nullptr when fewer are left; either way the reader
  // moves past them (to the end when they run out).
  const uint8_t* take(size_t n) {
    if (n > left()) {
      at = end;
      overrun = true;
      return nullptr;
    }
    const uint8_t* p = at;
    at += n;
    return p;
  }
  // A reader over the next n bytes (as many as are left), which this one
  // passes over.
  ByteReader narrow(size_t n) {
    if (n > left()) n = left();
    ByteReader sub{at, at + n};
    at += n;
    return sub;
  }
};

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
// its own header ends the frame. Returns true when a colour subchunk was
// decoded.
bool decodeFrame(const uint8_t* data, size_t size, uint32_t chunks, const FrameTarget& target);

}  // namespace qov::flic
