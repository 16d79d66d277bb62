// PNG, JPEG, TIFF and GIF over byte spans. The exported file calls read the
// whole file and hand it here; the fuzz targets call these directly. Every
// entry returns a QOV_IMG_* status and never aborts, whatever the bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qovutil/image.h"

namespace qov::image {

// Pictures wider or taller than this are refused before anything is decoded.
constexpr uint32_t kMaxSide = 65535;
// Largest decoded picture (at 4 bytes per pixel) a decoder will hold in memory.
constexpr uint64_t kMaxDecodedBytes = uint64_t{256} << 20;

// True when a width x height picture of bytesPerPixel may be decoded.
inline bool decodableSize(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         width * height * bytesPerPixel <= kMaxDecodedBytes;
}

int pngInfoMem(const uint8_t* data, size_t size, PngInfo* info);
int pngLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
// option 0: default compression (other values are treated the same).
int pngEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

int jpegInfoMem(const uint8_t* data, size_t size, JpegInfo* info);
int jpegLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
// quality is clamped to 1-100.
int jpegEncode(const ImageDesc* image, int quality, std::vector<uint8_t>& out);

int tiffInfoMem(const uint8_t* data, size_t size, TiffInfo* info);
// alpha may be null.
int tiffLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha);
// option 1: LZW, otherwise uncompressed.
int tiffEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

int gifInfoMem(const uint8_t* data, size_t size, GifInfo* info);
int gifLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
int gifEncode(const ImageDesc* image, std::vector<uint8_t>& out);

}  // namespace qov::image
