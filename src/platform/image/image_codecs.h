// PNG, JPEG, TIFF and GIF loaders and writers. A loader reads through a
// FileProbe: the exported file calls open one, the span entries (fuzz
// targets, tests) wrap their bytes in one, so both take the same path. Every
// entry returns a QOV_IMG_* status and never aborts, whatever the bytes
// hold; the probes are in image_probe.h.
//
// The loaders refuse a picture over the picture limit with QOV_IMG_NOMEM
// before they allocate anything that grows with it, and keep the libraries'
// own allocations bounded: a small file costs little whatever it claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qovutil/image.h"
#include "util/file_probe.h"

namespace qov::image {

// The largest side of the formats with 16-bit sides, and of an ImageDesc.
constexpr uint32_t kMaxSide = 65535;

int pngInfoMem(const uint8_t* data, size_t size, PngInfo* info);
int pngLoad(FileProbe& file, ImageDesc* image);
int pngLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
// option 0: default compression (other values are treated the same).
int pngEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

int jpegInfoMem(const uint8_t* data, size_t size, JpegInfo* info);
int jpegLoad(FileProbe& file, ImageDesc* image);
int jpegLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
// quality is clamped to 1-100.
int jpegEncode(const ImageDesc* image, int quality, std::vector<uint8_t>& out);

int tiffInfoMem(const uint8_t* data, size_t size, TiffInfo* info);
// alpha may be null.
int tiffLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha);
int tiffLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha);
// option 1: LZW, otherwise uncompressed.
int tiffEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

int gifInfoMem(const uint8_t* data, size_t size, GifInfo* info);
int gifLoad(FileProbe& file, ImageDesc* image);
int gifLoadMem(const uint8_t* data, size_t size, ImageDesc* image);
int gifEncode(const ImageDesc* image, std::vector<uint8_t>& out);

}  // namespace qov::image
