// Shared pieces of the still-image readers and writers: whole-file I/O and
// the sink through which every decoder hands its
// rows to an ImageDesc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "qovutil/image.h"
#include "util/byte_reader.h"

namespace qov::image {

// Files larger than this are refused before they are read.
constexpr size_t kMaxFileBytes = size_t{512} << 20;

// Reads a whole file. Returns QOV_IMG_OK, QOV_IMG_NOFILE, or QOV_IMG_NOMEM for
// a file over kMaxFileBytes.
int readWholeFile(const char* name, std::vector<uint8_t>& out);
// Writes bytes to a new file (replacing it). QOV_IMG_OK or QOV_IMG_WRITE.
int writeWholeFile(const char* name, const uint8_t* data, size_t size);

// Reads a file and hands its bytes to a span decoder or information call;
// an allocation failure inside becomes QOV_IMG_NOMEM.
template <typename Fn>
int withFileBytes(const char* name, Fn&& fn) {
  try {
    std::vector<uint8_t> bytes;
    const int rc = readWholeFile(name, bytes);
    if (rc != QOV_IMG_OK) return rc;
    return fn(bytes.data(), bytes.size());
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

// Runs an encoder and writes what it produced to the file.
template <typename Fn>
int writeEncoded(const char* name, Fn&& encode) {
  try {
    std::vector<uint8_t> out;
    const int rc = encode(out);
    if (rc != QOV_IMG_OK) return rc;
    return writeWholeFile(name, out.data(), out.size());
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

// The bounded reader of every parser.
using qov::ByteReader;

// Receives a decoded picture row by row (rows numbered from the top) and
// writes it into the caller's image at the top-left, clipped to the image's
// size and converted to its depth:
// - index rows into an 8-bit image are copied, and the palette becomes the
//   image's colour table;
// - index rows into a 24/32-bit image are expanded through the palette;
// - colour rows (blue, green, red, alpha bytes) into a 24-bit image drop the
//   alpha, into a 32-bit image keep it; into an 8-bit image they are refused
//   (begin() returns QOV_IMG_BADARG);
// - the optional alpha image (8 bits) receives the alpha of colour rows, or
//   255 for index rows.
class PictureSink {
 public:
  PictureSink(ImageDesc* image, ImageDesc* alpha) : image_(image), alpha_(alpha) {}

  // Checks the destination for a picture of indexed (true) or colour (false)
  // rows. Returns QOV_IMG_OK or QOV_IMG_BADARG.
  int begin(bool indexed);
  // Sets the palette of indexed rows: n entries (n <= 256), bytes red, green,
  // blue per entry.
  void setPaletteRgb(const uint8_t* rgb, int n);
  // Sets one palette entry.
  void setPaletteEntry(int i, uint8_t r, uint8_t g, uint8_t b);
  // Row y of the picture (0 = top): `width` palette indexes.
  void putIndexRow(int y, const uint8_t* indexes, int width);
  // Row y of the picture: `width` pixels of blue, green, red, alpha bytes.
  void putBgraRow(int y, const uint8_t* bgra, int width);

 private:
  uint8_t* imageRow(int y) const;
  uint8_t* alphaRow(int y) const;

  ImageDesc* image_;
  ImageDesc* alpha_;
  bool indexed_ = false;
  QOVRgbQuad palette_[256] = {};
  int paletteSize_ = 0;
};

// Row y (0 = top) of an image, or nullptr outside it.
const uint8_t* imageRowTop(const ImageDesc* image, int y);
// Colour of pixel x of a top row as blue, green, red (alpha 255 except for
// 32-bit images).
void pixelBgra(const ImageDesc* image, const uint8_t* row, int x, uint8_t out[4]);
// Checks a descriptor handed to a writer: 8 bits with a colour table, 24 or 32.
bool writableImage(const ImageDesc* image);

}  // namespace qov::image
