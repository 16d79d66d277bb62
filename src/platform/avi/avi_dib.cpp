// Uncompressed DIB frames: palette depths become 8-bit indexes, the others
// 32-bit pixels. Rows are taken bottom-up, or top-down for a negative height.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/avi/avi_codec_kinds.h"
#include "util/pixel_rows.h"

namespace qov::avi {
namespace {

// One colour channel of a bit-field pixel: the mask's bits moved down and
// widened (by repeating their top bits) or narrowed to 8 bits.
struct Channel {
  uint32_t mask = 0;
  uint32_t shift = 0;
  uint32_t width = 0;

  // Derives shift and width from the mask: 0x07E0 gives shift 5 and width 6, and 0x07E0 >> 5 =
  // 0x3F equals (1 << 6) - 1, so it is contiguous. A zero mask must be refused first, as its shift
  // would be 32, which is undefined for a 32-bit value.
  static bool make(uint32_t mask, Channel& c) {
    if (mask == 0) return false;
    c.mask = mask;
    c.shift = uint32_t(std::countr_zero(mask));
    c.width = uint32_t(std::popcount(mask));
    // Contiguous masks only.
    return (mask >> c.shift) == (c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1);
  }

  // Needs a channel that make accepted: with width 0 the loop below would not end.
  uint8_t operator()(uint32_t pixel) const {
    uint32_t v = (pixel & mask) >> shift;
    if (width >= 8) return uint8_t(v >> (width - 8));
    uint32_t out = 0;
    // Each pass places another copy of v lower down until 8 bits are filled. The 5-bit value 22
    // gives 22 << 3 = 176, then 22 >> 2 = 5, together 181; 31 gives 248 + 7 = 255, so full
    // intensity stays full.
    for (int fill = 8; fill > 0; fill -= int(width))
      out |= fill >= int(width) ? v << (fill - int(width)) : v >> (int(width) - fill);
    return uint8_t(out);
  }
};

class DibDecompressor final : public Decompressor {
 public:
  bool init(const VideoFormat& f) {
    bits_ = f.bitCount;
    topDown_ = f.height < 0;
    const int32_t height = topDown_ ? -f.height : f.height;
    sourcePitch_ = dibPitch(f.width, bits_);
    // decode and directRead divide by this pitch, so 0 must not get through.
    if (sourcePitch_ == 0) return false;
    uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F;  // 16 bits: 5-5-5
    if (f.compression == kBiBitfields) {
      if (bits_ != 16 && bits_ != 32) return false;
      red = f.redMask;
      green = f.greenMask;
      blue = f.blueMask;
      // A 16-bit pixel has no bits above 15 for such a mask to select.
      if (bits_ == 16 && ((red | green | blue) >> 16) != 0) return false;
    } else if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 &&
               bits_ != 32) {
      return false;
    }
    if (bits_ == 16 || (bits_ == 32 && f.compression == kBiBitfields)) {
      if (!Channel::make(red, red_) || !Channel::make(green, green_) || !Channel::make(blue, blue_))
        return false;
    }
    allocate(f.width, height, bits_ <= 8 ? 8 : 32);
    // Has to follow allocate, which creates the 256-entry table; entries the source lacks stay
    // black.
    if (bits_ <= 8) setColours(0, f.colourTable);
    if (bits_ == 16) {
      // Every 16-bit pixel value once: a frame costs one lookup per pixel.
      table16_.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v)
        table16_[v] = uint32_t(blue_(v)) | uint32_t(green_(v)) << 8 | uint32_t(red_(v)) << 16;
    }
    bitfields32_ = bits_ == 32 && f.compression == kBiBitfields;
    return true;
  }

  DirectRead directRead(size_t storedBytes) override {
    // 8-bit indexes and plain 32-bit pixels are stored as they are delivered.
    const bool asStored = bits_ == 8 || (bits_ == 32 && !bitfields32_);
    if (!asStored || topDown_ || sourcePitch_ != pitch()) return {};
    // Only whole rows count: with a pitch of 100 and 50 rows, 2550 stored bytes give 25 rows, take
    // 2500 and whole false.
    const size_t rows = std::min<size_t>(size_t(height()), storedBytes / sourcePitch_);
    return {mutablePixels(), rows * sourcePitch_, rows == size_t(height())};
  }

  bool decode(std::span<const uint8_t> data) override {
    if (data.empty()) return true;
    const uint32_t h = uint32_t(height());
    // A trailing partial row is dropped, and a last row lacking its padding counts as partial.
    // Rows not reached keep the previous picture.
    const uint32_t rows = uint32_t(std::min<size_t>(h, data.size() / sourcePitch_));
    // Output row 0 is the bottom of the picture. Bottom-up rows keep their index, while stored row
    // 0 of a top-down source goes to row h - 1.
    for (uint32_t r = 0; r < rows; ++r)
      convertRow(data.data() + size_t{r} * sourcePitch_,
                 mutablePixels() + size_t{topDown_ ? h - 1 - r : r} * pitch());
    return rows == h;
  }

 private:
  void convertRow(const uint8_t* src, uint8_t* dst) const {
    const uint32_t w = uint32_t(width());
    switch (bits_) {
      case 1:
        for (uint32_t x = 0; x < w; ++x)
          dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        for (uint32_t x = 0; x < w; ++x)
          dst[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
        break;
      case 8:
        std::memcpy(dst, src, w);
        break;
      case 16:
        for (uint32_t x = 0; x < w; ++x) {
          // table16_ has an entry for each 16-bit value, so the index needs no range check.
          const uint32_t v = table16_[readLe16(src + 2 * x)];
          std::memcpy(dst + 4 * x, &v, 4);
        }
        break;
      case 24:
        rowBgrToBgrx(src, dst, w);
        break;
      default:  // 32
        if (!bitfields32_) {
          std::memcpy(dst, src, size_t{w} * 4);
          break;
        }
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = readLe32(src + 4 * x);
          dst[4 * x] = blue_(v);
          dst[4 * x + 1] = green_(v);
          dst[4 * x + 2] = red_(v);
          dst[4 * x + 3] = 0;
        }
        break;
    }
  }

  uint32_t bits_ = 0;
  bool topDown_ = false;
  bool bitfields32_ = false;
  uint32_t sourcePitch_ = 0;
  Channel red_, green_, blue_;
  std::vector<uint32_t> table16_;
};

}  // namespace

std::unique_ptr<Decompressor> makeDibDecompressor(const VideoFormat& format) {
  auto d = std::make_unique<DibDecompressor>();
  if (!d->init(format)) return nullptr;
  return d;
}

}  // namespace qov::avi
