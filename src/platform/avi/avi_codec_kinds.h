// The registry's makers, one per family of formats; findDecompressor and
// createCompressor pick among them. Each maker has checked nothing but what
// its comment says: the registry has already made sure the picture is of a
// size the library takes.
#pragma once

#include <memory>

#include "platform/avi/avi_codecs.h"

namespace qov::avi {

// Uncompressed DIB (kBiRgb, kBiBitfields); null for an unusable bit count
// or masks.
std::unique_ptr<Decompressor> makeDibDecompressor(const VideoFormat& format);
// kBiRle8 (8 bits) and kBiRle4 (4 bits).
std::unique_ptr<Decompressor> makeRleDecompressor(const VideoFormat& format);
// I420/IYUV, YV12, YUY2/YUYV, UYVY.
std::unique_ptr<Decompressor> makeYuvDecompressor(const VideoFormat& format);
// Motion-JPEG.
std::unique_ptr<Decompressor> makeJpegDecompressor(const VideoFormat& format);
bool isMotionJpeg(uint32_t compression);

std::unique_ptr<Compressor> makeJpegCompressor(int quality, const VideoFormat& input);

// Little-endian reads of a buffer the caller has checked is long enough.
inline uint32_t readLe16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace qov::avi
