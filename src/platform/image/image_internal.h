// Shared pieces of the still-image readers and writers: running a reader
// over a file or over bytes in memory, the picture limit, and the sink
// through which every decoder hands its rows to an ImageDesc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/picture_limit.h"
#include "qovutil/image.h"
#include "util/byte_reader.h"
#include "util/file_probe.h"

namespace qov::image {

// Runs a probe or loader, fn(FileProbe&), over the named file:
// QOV_IMG_NOFILE when it cannot be opened; an allocation failure inside
// becomes QOV_IMG_NOMEM.
template <typename Fn>
int withFile(const char* name, Fn&& fn) {
  try {
    const std::unique_ptr<FileProbe> file = FileProbe::open(name);
    if (!file) return QOV_IMG_NOFILE;
    return fn(*file);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

// The same over bytes in memory (the span entries that the fuzz targets and
// tests call), so that files and memory take one code path.
template <typename Fn>
int withBytes(const uint8_t* data, size_t size, Fn&& fn) {
  try {
    const std::unique_ptr<FileProbe> file = FileProbe::overBytes({data, data ? size : 0});
    return fn(*file);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}

// Whether a loader may decode a width x height picture: QOV_IMG_OK within
// the picture limit, else QOV_IMG_NOMEM. Loaders ask before they allocate
// anything that grows with the picture; the graphics input refuses such
// pictures at open with the same limit.
inline int pictureStatus(uint64_t width, uint64_t height) {
  return qov::platform::pictureWithinLimit(width, height) ? QOV_IMG_OK : QOV_IMG_NOMEM;
}

// Writes bytes to a new file (replacing it). QOV_IMG_OK or QOV_IMG_WRITE.
int writeWholeFile(const char* name, const uint8_t* data, size_t size);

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
  void putIndexRow(int y, const uint8_t* indexes, int width) { putIndexSpan(y, 0, indexes, width); }
  // Row y of the picture: `width` pixels of blue, green, red, alpha bytes.
  void putBgraRow(int y, const uint8_t* bgra, int width) { putBgraSpan(y, 0, bgra, width); }
  // n pixels of row y from column x on (x >= 0): pictures decoded in tiles.
  void putIndexSpan(int y, int x, const uint8_t* indexes, int n);
  void putBgraSpan(int y, int x, const uint8_t* bgra, int n);
  // What row y of the image holds now, back as indexes (8-bit images) or as
  // blue, green, red, alpha bytes (24/32 bits, alpha 255 for 24): a decoder
  // whose passes each fill some pixels of a row keeps the row in the image
  // itself between passes. Only the first `width` pixels, clipped to the
  // image, are written.
  void getIndexRow(int y, uint8_t* indexes, int width) const;
  void getBgraRow(int y, uint8_t* bgra, int width) const;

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
