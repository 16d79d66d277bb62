// The writer's side of compression: turns the bottom-up DIB the output
// handle fills (header, colour table, bits) into the bytes of one frame and
// the stream format that goes with it. Full frames pass the DIB through as
// it is; Motion-JPEG goes through the codec registry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/avi/avi_codecs.h"

namespace qov::avi {

// One frame as it goes into the file: its format block (the stream's format
// from this frame on) and its bytes. Valid until the next compress().
struct CodedFrame {
  std::span<const uint8_t> format;
  std::span<const uint8_t> bytes;
};

class FrameCompressor {
 public:
  virtual ~FrameCompressor() = default;
  // The stream header's handler code.
  uint32_t handler() const { return handler_; }
  // The stream's first format block.
  const std::vector<uint8_t>& format() const { return format_; }
  // Compresses one DIB: `bitmap` is the 40-byte header with its colour table,
  // `bits` the rows. Null when the compressor fails.
  virtual const CodedFrame* compress(std::span<const uint8_t> bitmap,
                                     std::span<const uint8_t> bits) = 0;

 protected:
  uint32_t handler_ = 0;
  std::vector<uint8_t> format_;
  CodedFrame frame_;
};

// A compressor for DIBs laid out as `bitmap` says (8 bits with 256 colours,
// or 24 bits), of `kind` (Motion-JPEG at `quality`, 1-100). Null when the
// compressor cannot take that format.
std::unique_ptr<FrameCompressor> makeFrameCompressor(CompressorKind kind, int quality,
                                                     std::span<const uint8_t> bitmap);

}  // namespace qov::avi
