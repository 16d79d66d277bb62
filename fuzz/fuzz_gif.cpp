// GIF information, then decoding into 8- and 24-bit images of the
// reported size (one column wider, as the graphics input allocates them).
#include <cstddef>
#include <cstdint>

#include "platform/image/image_codecs.h"

namespace {

// Pictures larger than this are not decoded: they only make a run slow.
constexpr int kMaxSide = 4096;
constexpr int64_t kMaxPixels = int64_t{2048} * 2048;

bool reasonable(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         int64_t{width} * height <= kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GifInfo info{};
  if (qov::image::gifInfoMem(data, size, &info) != QOV_IMG_OK) return 0;
  if (!reasonable(info.Width, info.Height)) return 0;
  for (const int bits : {8, 24}) {
    ImageDesc image{};
    if (allocimage(&image, info.Width + 1, info.Height, bits) != QOV_IMG_OK) continue;
    qov::image::gifLoadMem(data, size, &image);
    freeimage(&image);
  }
  return 0;
}
