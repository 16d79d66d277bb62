// RLE8 and RLE4 frames, drawn over the previous picture into 8-bit indexes.
//
// A frame is a list of codes: (n > 0, value) is a run of n pixels; (0, 0)
// ends the line, (0, 1) the bitmap, (0, 2, dx, dy) moves the pen, and
// (0, n >= 3) is followed by n literal pixels padded to an even byte count.
// Rows count from the bottom. Pixels that fall outside the bitmap are not
// written; they mark the frame damaged, and so does a code cut off by the
// end of the bytes. Each code costs at most one row of writes, so a frame
// costs no more than its bytes times the width.
#include <algorithm>
#include <cstring>

#include "platform/avi/avi_codec_kinds.h"

namespace qov::avi {
namespace {

class RleDecompressor final : public Decompressor {
 public:
  RleDecompressor(const VideoFormat& format, bool four) : four_(four) {
    allocate(format.width, format.height, 8);
    setColours(0, format.colourTable);
  }

  bool decode(std::span<const uint8_t> data) override {
    const uint8_t* p = data.data();
    const uint8_t* const end = p + data.size();
    const uint32_t w = uint32_t(width());
    const uint32_t h = uint32_t(height());
    uint32_t x = 0, y = 0;
    bool clean = true;
    // Writes `count` pixels from (x, y); pixel i is value(i). Advances x.
    auto put = [&](uint32_t count, auto value) {
      if (y >= h || x >= w) {
        clean = false;
      } else {
        uint8_t* row = mutablePixels() + size_t{y} * pitch();
        const uint32_t n = std::min(count, w - x);
        for (uint32_t i = 0; i < n; ++i)
          row[x + i] = value(i);
        if (n < count) clean = false;
      }
      x = uint32_t(std::min<uint64_t>(uint64_t{x} + count, w + 1u));
    };
    while (end - p >= 2) {
      const uint32_t count = p[0], code = p[1];
      p += 2;
      if (count > 0) {
        if (four_) {
          const uint8_t pair[2] = {uint8_t(code >> 4), uint8_t(code & 15)};
          put(count, [&](uint32_t i) { return pair[i & 1]; });
        } else {
          put(count, [&](uint32_t) { return uint8_t(code); });
        }
      } else if (code == 0) {
        x = 0;
        y += y < h ? 1 : 0;
      } else if (code == 1) {
        return clean;
      } else if (code == 2) {
        if (end - p < 2) return false;
        x = std::min(x + p[0], w + 1);
        y = std::min(y + p[1], h);
        p += 2;
      } else {
        const size_t bytes = four_ ? (code + 1) / 2 : code;
        const size_t padded = (bytes + 1) & ~size_t{1};
        const size_t avail = size_t(end - p);
        // A literal cut off by the end of the bytes is drawn as far as it goes.
        const uint32_t drawn = bytes <= avail ? code : uint32_t(four_ ? avail * 2 : avail);
        const uint8_t* literal = p;
        if (four_)
          put(drawn, [&](uint32_t i) {
            return uint8_t((i & 1) ? literal[i >> 1] & 15 : literal[i >> 1] >> 4);
          });
        else
          put(drawn, [&](uint32_t i) { return literal[i]; });
        if (bytes > avail) return false;
        p += std::min(padded, size_t(end - p));
      }
    }
    // The bytes ran out before an end-of-bitmap code: a frame cut at a code
    // boundary is taken as ended there.
    return clean && p == end;
  }

 private:
  bool four_;
};

}  // namespace

std::unique_ptr<Decompressor> makeRleDecompressor(const VideoFormat& format) {
  const bool four = format.compression == kBiRle4;
  if (format.height < 0 || format.bitCount != (four ? 4 : 8)) return nullptr;
  return std::make_unique<RleDecompressor>(format, four);
}

}  // namespace qov::avi
