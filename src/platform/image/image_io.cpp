#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/image/image_internal.h"
#include "util/file_probe.h"

namespace qov::image {

int readWholeFile(const char* name, std::vector<uint8_t>& out) {
  out.clear();
  if (!name) return QOV_IMG_NOFILE;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return QOV_IMG_NOFILE;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return QOV_IMG_NOFILE;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return QOV_IMG_NOMEM;
  }
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    return QOV_IMG_NOMEM;
  }
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  countFileBytesRead(got);
  out.resize(got);
  return QOV_IMG_OK;
}

int writeWholeFile(const char* name, const uint8_t* data, size_t size) {
  if (!name) return QOV_IMG_WRITE;
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return QOV_IMG_WRITE;
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  return put == size && closed ? QOV_IMG_OK : QOV_IMG_WRITE;
}

int PictureSink::begin(bool indexed) {
  indexed_ = indexed;
  if (!image_ || !image_->Pixels || image_->Width < 1 || image_->Height < 1) return QOV_IMG_BADARG;
  const int bits = image_->Bits;
  if (bits != 8 && bits != 24 && bits != 32) return QOV_IMG_BADARG;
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
  if (i >= paletteSize_) paletteSize_ = i + 1;
  if (image_->Bits == 8 && image_->Palette) {
    image_->Palette[i] = palette_[i];
    image_->Colours = paletteSize_;
    if (image_->Header) image_->Header->ClrUsed = static_cast<uint32_t>(paletteSize_);
  }
}

uint8_t* PictureSink::imageRow(int y) const {
  if (y < 0 || y >= image_->Height) return nullptr;
  return image_->Pixels + static_cast<size_t>(image_->Height - 1 - y) * image_->Pitch;
}

uint8_t* PictureSink::alphaRow(int y) const {
  if (!alpha_ || y < 0 || y >= alpha_->Height) return nullptr;
  return alpha_->Pixels + static_cast<size_t>(alpha_->Height - 1 - y) * alpha_->Pitch;
}

void PictureSink::putIndexRow(int y, const uint8_t* indexes, int width) {
  if (uint8_t* row = imageRow(y)) {
    const int n = width < image_->Width ? width : image_->Width;
    if (image_->Bits == 8) {
      std::memcpy(row, indexes, static_cast<size_t>(n));
    } else {
      const int step = image_->Bits / 8;
      for (int x = 0; x < n; ++x) {
        const QOVRgbQuad& c = palette_[indexes[x]];
        uint8_t* p = row + x * step;
        p[0] = c.Blue;
        p[1] = c.Green;
        p[2] = c.Red;
        if (step == 4) p[3] = 255;
      }
    }
  }
  if (uint8_t* a = alphaRow(y)) {
    const int n = width < alpha_->Width ? width : alpha_->Width;
    std::memset(a, 255, static_cast<size_t>(n));
  }
}

void PictureSink::putBgraRow(int y, const uint8_t* bgra, int width) {
  if (uint8_t* row = imageRow(y)) {
    const int n = width < image_->Width ? width : image_->Width;
    if (image_->Bits == 32) {
      std::memcpy(row, bgra, static_cast<size_t>(n) * 4);
    } else if (image_->Bits == 24) {
      for (int x = 0; x < n; ++x) {
        row[3 * x] = bgra[4 * x];
        row[3 * x + 1] = bgra[4 * x + 1];
        row[3 * x + 2] = bgra[4 * x + 2];
      }
    }
  }
  if (uint8_t* a = alphaRow(y)) {
    const int n = width < alpha_->Width ? width : alpha_->Width;
    for (int x = 0; x < n; ++x)
      a[x] = bgra[4 * x + 3];
  }
}

const uint8_t* imageRowTop(const ImageDesc* image, int y) {
  if (!image || !image->Pixels || y < 0 || y >= image->Height) return nullptr;
  return image->Pixels + static_cast<size_t>(image->Height - 1 - y) * image->Pitch;
}

void pixelBgra(const ImageDesc* image, const uint8_t* row, int x, uint8_t out[4]) {
  if (image->Bits == 8) {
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
