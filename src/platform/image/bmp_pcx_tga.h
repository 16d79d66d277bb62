// BMP, PCX and TGA loaders and writers. A loader reads through a FileProbe:
// the exported file calls open one, the span entries (fuzz targets, tests)
// wrap their bytes in one, so both take the same path. Every entry returns a
// QOV_IMG_* status and never aborts, whatever the bytes hold; the probes are
// in image_probe.h.
//
// The loaders refuse a picture over the picture limit with QOV_IMG_NOMEM
// before they allocate anything that grows with it. They decode only as much
// of a picture as the destination can show (the larger of image and alpha
// image); run-length coded streams are still walked to their end so that a
// truncated or corrupt file is reported as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/image_internal.h"
#include "qovutil/image.h"
#include "util/file_probe.h"

namespace qov::image {

int bmpInfoMem(const uint8_t* data, size_t size, BmpInfo* info);
// alpha may be null; when given it receives the alpha of 32-bit and
// bit-field files (255 for everything else).
int bmpLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha);
int bmpLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha);
// option 0: uncompressed (the only one). 8-bit images keep their colour
// table, 24-bit images are written as they are, 32-bit ones with their alpha.
int bmpEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

int pcxInfoMem(const uint8_t* data, size_t size, PcxInfo* info);
// alpha may be null; it receives the fourth plane of 4 x 8-bit files.
int pcxLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha);
int pcxLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha);
// 8-bit images: one plane with the 256-colour table at the end; 24- and
// 32-bit images: three planes of red, green and blue (alpha dropped).
int pcxEncode(const ImageDesc* image, std::vector<uint8_t>& out);

int tgaInfoMem(const uint8_t* data, size_t size, TgaInfo* info);
// alpha may be null.
int tgaLoad(FileProbe& file, ImageDesc* image, ImageDesc* alpha);
int tgaLoadMem(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc* alpha);
// option 1: run-length coded, 0: plain. 8-bit images are colour-mapped
// (24-bit map), 24-bit images true colour, 32-bit images true colour with
// 8 alpha bits.
int tgaEncode(const ImageDesc* image, int option, std::vector<uint8_t>& out);

// Extent of the picture a loader has to produce for a destination image and
// optional alpha image, clipped to the file's own size.
struct DecodeExtent {
  int width = 0;
  int height = 0;
};
DecodeExtent decodeExtent(const ImageDesc* image, const ImageDesc* alpha, int64_t fileWidth,
                          int64_t fileHeight);

// Palette entries written by the 8-bit writers: the colours in use, widened
// to cover every index the pixels hold (1-256).
int paletteEntriesInUse(const ImageDesc* image);

// Sets a 256-entry grey ramp as the palette of index rows.
inline void setGreyPalette(PictureSink& sink) {
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<uint8_t>(i);
    sink.setPaletteEntry(i, g, g, g);
  }
}

}  // namespace qov::image
