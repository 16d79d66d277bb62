// RLE8 and RLE4 frames of AVI streams. The first three bytes choose the
// format: bit 0 of byte 0 RLE4 (set) or RLE8, then width - 1 and height - 1
// (up to 64 pixels each, so a run stays quick); the rest is decoded twice
// into the same bitmap, the second time over the first picture as a delta
// frame would be. Whatever the bytes hold, every write stays in the bitmap
// (the sanitizers watch) and the bitmap keeps its header and size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/avi/avi_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  qov::avi::VideoFormat format;
  const bool four = (data[0] & 1) != 0;
  format.compression = four ? qov::avi::kBiRle4 : qov::avi::kBiRle8;
  format.bitCount = four ? 4 : 8;
  format.width = 1 + data[1] % 64;
  format.height = 1 + data[2] % 64;
  const auto codec = qov::avi::findDecompressor(format);
  if (!codec) std::abort();
  const std::span<const uint8_t> frame(data + 3, size - 3);
  uint8_t header[qov::avi::kBitmapHeaderSize];
  std::memcpy(header, codec->dib(), sizeof header);
  const size_t dibSize = codec->dibSize();
  codec->decode(frame);
  codec->decode(frame);
  if (codec->dibSize() != dibSize || std::memcmp(header, codec->dib(), sizeof header) != 0)
    std::abort();
  if (codec->pitch() * uint32_t(format.height) + 40 + 1024 != dibSize) std::abort();
  return 0;
}
