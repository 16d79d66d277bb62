// Uncompressed YUV frames (top row first) to 32-bit bottom-up pixels through
// the library's YUV conversion. The packed 4:2:2 layouts are split into
// planes one row at a time and converted as a one-row 4:2:0 picture, so
// every layout gives the same colours for the same samples.
#include <cstring>

#include "platform/avi/avi_codec_kinds.h"
#include "qovutil/yuv.h"

namespace qov::avi {
namespace {

enum class Layout { kI420, kYv12, kYuy2, kUyvy };

class YuvDecompressor final : public Decompressor {
 public:
  YuvDecompressor(const VideoFormat& f, Layout layout) : layout_(layout) {
    const int32_t h = f.height < 0 ? -f.height : f.height;
    allocate(f.width, h, 32);
    const size_t w = size_t(f.width);
    chromaWidth_ = (w + 1) / 2;
    if (layout == Layout::kYuy2 || layout == Layout::kUyvy) {
      frameBytes_ = chromaWidth_ * 4 * size_t(h);
      rowY_.resize(w);
      rowCb_.resize(chromaWidth_);
      rowCr_.resize(chromaWidth_);
    } else {
      const size_t chromaRows = (size_t(h) + 1) / 2;
      frameBytes_ = w * size_t(h) + 2 * chromaWidth_ * chromaRows;
      paddedBytes_ = roundUp4(w) * size_t(h) + 2 * roundUp4(chromaWidth_) * chromaRows;
    }
  }

  bool decode(std::span<const uint8_t> data) override {
    if (data.empty()) return true;
    // Planes are packed tight, or with rows padded to 4 bytes when the frame
    // has exactly the size that makes.
    const bool padded = data.size() == paddedBytes_ && paddedBytes_ != frameBytes_;
    if (data.size() < frameBytes_) return false;
    const uint32_t w = uint32_t(width()), h = uint32_t(height());
    // The top row is the last one in memory.
    uint8_t* top = mutablePixels() + size_t{h - 1} * pitch();
    const int32_t down = -int32_t(pitch());
    YUVPlaneSet set{};
    const size_t lumaPitch = padded ? roundUp4(w) : w;
    const size_t chromaPitch = padded ? roundUp4(chromaWidth_) : chromaWidth_;
    set.Y = {1, nullptr, int32_t(lumaPitch)};
    set.Cb = {1, nullptr, int32_t(chromaPitch)};
    set.Cr = {1, nullptr, int32_t(chromaPitch)};
    if (layout_ == Layout::kI420 || layout_ == Layout::kYv12) {
      const uint8_t* y = data.data();
      const uint8_t* first = y + lumaPitch * h;
      const uint8_t* second = first + chromaPitch * ((size_t{h} + 1) / 2);
      set.Y.address = y;
      set.Cb.address = layout_ == Layout::kI420 ? first : second;
      set.Cr.address = layout_ == Layout::kI420 ? second : first;
      YUV_blit_32bpp(top, 0, 0, down, &set, 0, 0, w, h, 0);
      return true;
    }
    // Packed: Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY) for each pixel pair.
    const size_t luma = layout_ == Layout::kYuy2 ? 0 : 1;
    const size_t chroma = 1 - luma;
    set.Y.address = rowY_.data();
    set.Cb.address = rowCb_.data();
    set.Cr.address = rowCr_.data();
    for (uint32_t r = 0; r < h; ++r) {
      const uint8_t* src = data.data() + chromaWidth_ * 4 * r;
      for (size_t x = 0; x < w; ++x)
        rowY_[x] = src[(x / 2) * 4 + luma + (x & 1) * 2];
      for (size_t c = 0; c < chromaWidth_; ++c) {
        rowCb_[c] = src[c * 4 + chroma];
        rowCr_[c] = src[c * 4 + chroma + 2];
      }
      YUV_blit_32bpp(top, 0, int32_t(r), down, &set, 0, 0, w, 1, 0);
    }
    return true;
  }

 private:
  Layout layout_;
  size_t chromaWidth_ = 0;
  static size_t roundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

  size_t frameBytes_ = 0;
  size_t paddedBytes_ = 0;
  std::vector<uint8_t> rowY_, rowCb_, rowCr_;
};

}  // namespace

std::unique_ptr<Decompressor> makeYuvDecompressor(const VideoFormat& format) {
  Layout layout = Layout::kI420;
  switch (format.compression) {
    case kFourccYv12:
      layout = Layout::kYv12;
      break;
    case kFourccYuy2:
    case kFourccYuyv:
      layout = Layout::kYuy2;
      break;
    case kFourccUyvy:
      layout = Layout::kUyvy;
      break;
    default:
      break;
  }
  return std::make_unique<YuvDecompressor>(format, layout);
}

}  // namespace qov::avi
