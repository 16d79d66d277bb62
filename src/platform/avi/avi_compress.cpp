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

}  // namespace

std::unique_ptr<FrameCompressor> makeFrameCompressor(bool motionJpeg, int /*quality*/,
                                                     std::span<const uint8_t> bitmap) {
  if (bitmap.size() < 40) return nullptr;
  if (motionJpeg) return nullptr;
  return std::make_unique<FullFrames>(bitmap);
}

}  // namespace qov::avi
