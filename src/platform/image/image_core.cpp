// Image descriptors: allocation, release, and the conversions between 8-bit
// and true-colour images.
#include <cstring>

#include "qovutil/image.h"
#include "qovutil/memory.h"

QOV_API int32_t allocimage(ImageDesc* image, int32_t width, int32_t height, int32_t bits) {
  if (!image) return QOV_IMG_BADARG;
  std::memset(image, 0, sizeof(*image));
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || bits < 1 || bits > 32)
    return QOV_IMG_BADARG;
  const uint64_t pitch = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint32_t paletteBytes = bits <= 8 ? 256 * sizeof(QOVRgbQuad) : 0;
  const uint64_t headerBytes = (sizeof(QOVBitmapHeader) + paletteBytes + 31) & ~uint64_t{31};
  const uint64_t total = headerBytes + pitch * static_cast<uint64_t>(height);
  if (total >= 0xFFFFFF00u) return QOV_IMG_NOMEM;
  auto* block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(total)));
  if (!block) return QOV_IMG_NOMEM;
  std::memset(block, 0, static_cast<size_t>(total));

  auto* header = reinterpret_cast<QOVBitmapHeader*>(block);
  header->Size = sizeof(QOVBitmapHeader);
  header->Width = width;
  header->Height = height;
  header->Planes = 1;
  header->BitCount = static_cast<uint16_t>(bits);
  header->SizeImage = static_cast<uint32_t>(pitch * height);
  image->Header = header;
  image->Pixels = block + headerBytes;
  image->Width = width;
  image->Height = height;
  image->Pitch = static_cast<int32_t>(pitch);
  image->Bits = bits;
  if (paletteBytes) {
    image->Palette = reinterpret_cast<QOVRgbQuad*>(block + sizeof(QOVBitmapHeader));
    const int colours = 1 << (bits < 8 ? bits : 8);
    for (int i = 0; i < colours; ++i) {
      const auto grey = static_cast<uint8_t>(colours > 1 ? i * 255 / (colours - 1) : 0);
      image->Palette[i] = {grey, grey, grey, 0};
    }
    image->Colours = colours;
    header->ClrUsed = static_cast<uint32_t>(colours);
  }
  return QOV_IMG_OK;
}

QOV_API void freeimage(ImageDesc* image) {
  if (!image) return;
  utilfree(image->Header);
  std::memset(image, 0, sizeof(*image));
}
