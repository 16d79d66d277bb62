#include "platform/avi/avi_compress.h"

#include "platform/avi/avi_writer.h"

namespace qov::avi {
namespace {

// Full frames: the DIB is the frame, its header and colours the format.
class FullFrames final : public FrameCompressor {
 public:
  explicit FullFrames(std::span<const uint8_t> bitmap) {
    handler_ = fourcc("DIB ");
    format_.assign(bitmap.begin(), bitmap.end());
  }
  const CodedFrame* compress(std::span<const uint8_t> bitmap,
                             std::span<const uint8_t> bits) override {
    frame_.format = bitmap;
    frame_.bytes = bits;
    return &frame_;
  }
};

// Motion-JPEG (or any registry compressor whose frames are not the DIB):
// the stream's format is the compressor's, the same for every frame.
class Registry final : public FrameCompressor {
 public:
  explicit Registry(std::unique_ptr<Compressor> c, uint32_t handler) : c_(std::move(c)) {
    handler_ = handler;
    format_ = serializeVideoFormat(c_->outputFormat());
  }
  const CodedFrame* compress(std::span<const uint8_t> bitmap,
                             std::span<const uint8_t> bits) override {
    if (!c_->compress(bits, bitmap.subspan(kBitmapHeaderSize), out_)) return nullptr;
    frame_.format = format_;
    frame_.bytes = out_.bytes;
    return &frame_;
  }

 private:
  std::unique_ptr<Compressor> c_;
  CompressedFrame out_;
};

}  // namespace

std::unique_ptr<FrameCompressor> makeFrameCompressor(CompressorKind kind, int quality,
                                                     std::span<const uint8_t> bitmap) {
  if (bitmap.size() < kBitmapHeaderSize) return nullptr;
  // Full frames pass the filled DIB through without a copy.
  if (kind == CompressorKind::kFullFrames) return std::make_unique<FullFrames>(bitmap);
  VideoFormat input;
  if (!parseVideoFormat(bitmap, input)) return nullptr;
  std::unique_ptr<Compressor> c = createCompressor(kind, quality, input);
  if (!c) return nullptr;
  uint32_t handler = 0;
  for (const CompressorInfo& info : listCompressors())
    if (info.kind == kind) handler = info.handler;
  return std::make_unique<Registry>(std::move(c), handler);
}

}  // namespace qov::avi
