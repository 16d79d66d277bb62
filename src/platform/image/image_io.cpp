/*
 * Moves pixels between the top-down rows codecs work in and images that keep their last row first
 * in memory, and writes finished bytes to a file. A decoder calls begin() to check the target,
 * then sets the palette, then puts spans; the later methods rely on those checks. The palette has
 * to come before any index span, because 24- and 32-bit targets look the colours up on the spot.
 * The free functions at the end give encoders the same view of a source image.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/image/image_internal.h"
#include "util/write_seam.h"

namespace qov::image {

int writeWholeFile(const char* name, const uint8_t* data, size_t size) {
  if (!name) return QOV_IMG_WRITE;
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return QOV_IMG_WRITE;
  size_t put = 0;
  while (put < size) {
    const ssize_t n = qov::util::seamWrite(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    // A zero return also ends the loop, which could otherwise spin forever; the short count then
    // reports the failure.
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  // Closed even after a failed write, and the result counts, since some file systems report a
  // write error only here.
  const bool closed = qov::util::seamClose(fd) == 0;
  return put == size && closed ? QOV_IMG_OK : QOV_IMG_WRITE;
}

int PictureSink::begin(bool indexed) {
  indexed_ = indexed;
  if (!image_ || !image_->Pixels || image_->Width < 1 || image_->Height < 1) return QOV_IMG_BADARG;
  const int bits = image_->Bits;
  if (bits != 8 && bits != 24 && bits != 32) return QOV_IMG_BADARG;
  // An 8-bit target stores bare indexes, so colour data cannot go into it.
  if (bits == 8 && (!indexed || !image_->Palette)) return QOV_IMG_BADARG;
  if (alpha_ && (!alpha_->Pixels || alpha_->Bits != 8)) return QOV_IMG_BADARG;
  return QOV_IMG_OK;
}

void PictureSink::setPaletteRgb(const uint8_t* rgb, int n) {
  if (n > 256) n = 256;
  for (int i = 0; i < n; ++i)
    setPaletteEntry(i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void PictureSink::setPaletteEntry(int i, uint8_t r, uint8_t g, uint8_t b) {
  if (i < 0 || i > 255) return;
  palette_[i] = {b, g, r, 0};
  // Entries may come in any order: setting 9 and then 3 leaves the size at 10.
  if (i >= paletteSize_) paletteSize_ = i + 1;
  if (image_->Bits == 8 && image_->Palette) {
    image_->Palette[i] = palette_[i];
    image_->Colours = paletteSize_;
    if (image_->Header) image_->Header->ClrUsed = static_cast<uint32_t>(paletteSize_);
  }
}

uint8_t* PictureSink::imageRow(int y) const {
  if (y < 0 || y >= image_->Height) return nullptr;
  // With Height 4, row 0 starts 3 pitches into the pixels and row 3 at their start.
  return image_->Pixels + static_cast<size_t>(image_->Height - 1 - y) * image_->Pitch;
}

uint8_t* PictureSink::alphaRow(int y) const {
  if (!alpha_ || y < 0 || y >= alpha_->Height) return nullptr;
  return alpha_->Pixels + static_cast<size_t>(alpha_->Height - 1 - y) * alpha_->Pitch;
}

void PictureSink::putIndexSpan(int y, int x, const uint8_t* indexes, int n) {
  if (uint8_t* row = imageRow(y)) {
    // Clips at the right edge only, so x must not be negative. Width 10, x 8 and n 5 give k = 2;
    // an x past the edge gives a k below 1, for which nothing is written.
    const int k = std::min(n, image_->Width - x);
    if (image_->Bits == 8) {
      if (k > 0) std::memcpy(row + x, indexes, static_cast<size_t>(k));
    } else {
      const int step = image_->Bits / 8;
      for (int i = 0; i < k; ++i) {
        const QOVRgbQuad& c = palette_[indexes[i]];
        uint8_t* p = row + static_cast<size_t>(x + i) * step;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        if (step == 4) p[3] = 255;
      }
    }
  }
  if (uint8_t* a = alphaRow(y)) {
    const int k = std::min(n, alpha_->Width - x);
    if (k > 0) std::memset(a + x, 255, static_cast<size_t>(k));
  }
}

void PictureSink::putBgraSpan(int y, int x, const uint8_t* bgra, int n) {
  if (uint8_t* row = imageRow(y)) {
    const int k = std::min(n, image_->Width - x);
    if (image_->Bits == 32) {
      if (k > 0) std::memcpy(row + static_cast<size_t>(x) * 4, bgra, static_cast<size_t>(k) * 4);
    } else if (image_->Bits == 24) {
      uint8_t* p = row + static_cast<size_t>(x) * 3;
      for (int i = 0; i < k; ++i) {
        p[3 * i] = bgra[4 * i];
        p[3 * i + 1] = bgra[4 * i + 1];
        p[3 * i + 2] = bgra[4 * i + 2];
      }
    }
  }
  // Independent of the image's depth, so a 24-bit picture keeps its transparency here; the alpha
  // plane has its own size and is clipped by that.
  if (uint8_t* a = alphaRow(y)) {
    const int k = std::min(n, alpha_->Width - x);
    for (int i = 0; i < k; ++i)
      a[x + i] = bgra[4 * i + 3];
  }
}

void PictureSink::getIndexRow(int y, uint8_t* indexes, int width) const {
  const uint8_t* row = imageRow(y);
  if (!row || image_->Bits != 8) return;
  std::memcpy(indexes, row, static_cast<size_t>(std::min(width, image_->Width)));
}

void PictureSink::getBgraRow(int y, uint8_t* bgra, int width) const {
  const uint8_t* row = imageRow(y);
  if (!row || image_->Bits == 8) return;
  const int n = std::min(width, image_->Width);
  if (image_->Bits == 32) {
    std::memcpy(bgra, row, static_cast<size_t>(n) * 4);
    return;
  }
  for (int x = 0; x < n; ++x) {
    bgra[4 * x] = row[3 * x];
    bgra[4 * x + 1] = row[3 * x + 1];
    bgra[4 * x + 2] = row[3 * x + 2];
    bgra[4 * x + 3] = 255;
  }
}

const uint8_t* imageRowTop(const ImageDesc* image, int y) {
  if (!image || !image->Pixels || y < 0 || y >= image->Height) return nullptr;
  return image->Pixels + static_cast<size_t>(image->Height - 1 - y) * image->Pitch;
}

void pixelBgra(const ImageDesc* image, const uint8_t* row, int x, uint8_t out[4]) {
  if (image->Bits == 8) {
    // Nothing is checked here: the palette must exist, which writableImage() ensures, and row and
    // x must lie inside the image.
    const QOVRgbQuad& c = image->Palette[row[x]];
    out[0] = c.Blue;
    out[1] = c.Green;
    out[2] = c.Red;
    out[3] = 255;
  } else {
    const int step = image->Bits / 8;
    const uint8_t* p = row + x * step;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = step == 4 ? p[3] : 255;
  }
}

bool writableImage(const ImageDesc* image) {
  if (!image || !image->Pixels || image->Width < 1 || image->Height < 1) return false;
  if (image->Bits == 8) return image->Palette != nullptr;
  return image->Bits == 24 || image->Bits == 32;
}

}  // namespace qov::image
