// Shared body of the still-image fuzz targets: the information call, then
// decodes into 8-, 24- and 32-bit images of the reported size (one column
// wider, as the graphics input allocates them; the 24- and 32-bit ones with an
// alpha image), and into a small image that clips the picture. When the
// information call refuses the bytes, the decodes go into a 16 x 16 image, so
// the loader's own checks see them too. Formats with a writer of ours also
// check that a picture decoded into a 24-bit image survives that writer and
// our reader unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "qovutil/image.h"

namespace qovfuzz {

// Largest picture decoded at its own size.
constexpr int32_t kMaxSide = 4096;
constexpr int64_t kMaxPixels = int64_t{2048} * 2048;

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

// What a picture reported larger than kMaxSide / kMaxPixels gets.
enum class LargePictures {
  kClip,  // decoded into the 16 x 16 image: the decoder's work follows the bytes
  kSkip,  // not decoded: the decoder holds the whole picture, so a forged size is slow
};

// Info(data, size, &info) and Load(data, size, image, alpha) are the span
// entries of one format; Encode(image, out) is its writer, or nullptr for a
// format we only read here.
template <typename InfoRecord, typename Info, typename Load, typename Encode = std::nullptr_t>
void fuzzStillImage(const uint8_t* data, size_t size, Info info, Load load, LargePictures large,
                    Encode encode = nullptr) {
  InfoRecord rec{};
  int w = 16;
  int h = 16;
  if (info(data, size, &rec) == QOV_IMG_OK) {
    const bool reasonable = rec.Width >= 1 && rec.Height >= 1 && rec.Width <= kMaxSide &&
                            rec.Height <= kMaxSide && int64_t{rec.Width} * rec.Height <= kMaxPixels;
    if (reasonable) {
      w = rec.Width;
      h = rec.Height;
    } else if (large == LargePictures::kSkip) {
      return;
    }
  }
  Image alpha(w, h, 8);
  for (int bits : {8, 24, 32}) {
    Image image(w + 1, h, bits);
    if (!image.ok() || !alpha.ok()) return;
    const int rc = load(data, size, image.get(), bits == 8 ? nullptr : alpha.get());
    if constexpr (!std::is_same_v<Encode, std::nullptr_t>) {
      if (rc != QOV_IMG_OK || bits != 24 || w * h > 65536) continue;
      std::vector<uint8_t> out;
      if (encode(image.get(), out) != QOV_IMG_OK) __builtin_trap();
      Image again(w + 1, h, 24);
      if (!again.ok()) return;
      if (load(out.data(), out.size(), again.get(), nullptr) != QOV_IMG_OK ||
          !samePixels(image.get(), again.get()))
        __builtin_trap();
    } else {
      (void)rc;
    }
  }
  Image small(3, 2, 24);
  if (small.ok()) load(data, size, small.get(), nullptr);
}

// Adapts a loader without an alpha image to the Load shape above.
template <int (*LoadMem)(const uint8_t*, size_t, ImageDesc*)>
int loadWithoutAlpha(const uint8_t* data, size_t size, ImageDesc* image, ImageDesc*) {
  return LoadMem(data, size, image);
}

}  // namespace qovfuzz
