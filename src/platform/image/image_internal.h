// Shared pieces of the still-image readers and writers: whole-file I/O, a
// bounded byte reader, and the sink through which every decoder hands its
// rows to an ImageDesc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "qovutil/image.h"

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

// Bounded reader over a byte range. Reads past the end give zeros and set a
// sticky error flag, checked once per header or row.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool ok() const { return !error_; }
  const uint8_t* data() const { return data_; }

  void seek(size_t p) {
    if (p > size_) {
      error_ = true;
      p = size_;
    }
    pos_ = p;
  }
  void skip(size_t n) { seek(n > left() ? size_ + 1 : pos_ + n); }

  uint8_t u8() {
    if (pos_ >= size_) {
      error_ = true;
      return 0;
    }
    return data_[pos_++];
  }
  uint16_t le16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>(a | (u8() << 8));
  }
  uint32_t le32() {
    const uint32_t a = le16();
    return a | (static_cast<uint32_t>(le16()) << 16);
  }
  uint16_t be16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>((a << 8) | u8());
  }
  uint32_t be32() {
    const uint32_t a = be16();
    return (a << 16) | be16();
  }
  // Pointer to the next n bytes and steps over them, or nullptr (and the
  // error flag) when fewer are left.
  const uint8_t* take(size_t n) {
    if (n > left()) {
      error_ = true;
      pos_ = size_;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool error_ = false;
};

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
