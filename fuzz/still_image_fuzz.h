// Shared body of the BMP, PCX and TGA fuzz targets: the information call,
// then decodes into 8-, 24- and 32-bit images (with an alpha image) of the
// reported size when it is reasonable, and into a small image that clips the
// picture. A picture decoded into a 24-bit image must survive our own writer
// and reader unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "qovutil/image.h"

namespace qovfuzz {

// Largest picture decoded at its own size.
constexpr int32_t kMaxSide = 4096;
constexpr int64_t kMaxPixels = int64_t{1} << 20;

class Image {
 public:
  Image(int w, int h, int bits) { ok_ = allocimage(&d_, w, h, bits) == QOV_IMG_OK; }
  ~Image() { freeimage(&d_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  bool ok() const { return ok_; }
  ImageDesc* get() { return &d_; }

 private:
  ImageDesc d_{};
  bool ok_;
};

inline bool samePixels(const ImageDesc* a, const ImageDesc* b) {
  if (a->Width != b->Width || a->Height != b->Height || a->Bits != b->Bits) return false;
  const size_t used = static_cast<size_t>(a->Width) * (a->Bits / 8);
  for (int y = 0; y < a->Height; ++y)
    if (std::memcmp(a->Pixels + y * a->Pitch, b->Pixels + y * b->Pitch, used) != 0) return false;
  return true;
}

// Info(data, size, &info) and Load(data, size, image, alpha) are the span
// entries of one format, Encode(image, out) its writer.
template <typename InfoRecord, typename Info, typename Load, typename Encode>
void fuzzStillImage(const uint8_t* data, size_t size, Info info, Load load, Encode encode) {
  InfoRecord rec{};
  int w = 16;
  int h = 16;
  if (info(data, size, &rec) == QOV_IMG_OK && rec.Width >= 1 && rec.Height >= 1 &&
      rec.Width <= kMaxSide && rec.Height <= kMaxSide &&
      int64_t{rec.Width} * rec.Height <= kMaxPixels) {
    w = rec.Width;
    h = rec.Height;
  }
  Image alpha(w, h, 8);
  for (int bits : {8, 24, 32}) {
    Image image(w + 1, h, bits);
    if (!image.ok() || !alpha.ok()) return;
    const int rc = load(data, size, image.get(), bits == 32 ? alpha.get() : nullptr);
    if (rc != QOV_IMG_OK || bits != 24 || w * h > 65536) continue;
    std::vector<uint8_t> out;
    if (encode(image.get(), out) != QOV_IMG_OK) __builtin_trap();
    Image again(w + 1, h, 24);
    if (!again.ok()) return;
    if (load(out.data(), out.size(), again.get(), nullptr) != QOV_IMG_OK ||
        !samePixels(image.get(), again.get()))
      __builtin_trap();
  }
  Image small(3, 2, 24);
  if (small.ok()) load(data, size, small.get(), nullptr);
}

}  // namespace qovfuzz
