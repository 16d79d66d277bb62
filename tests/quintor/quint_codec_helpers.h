// Shared pieces of the codec tests: trees held for a test, and a target
// picture with guard bytes around it that decoding must leave alone.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "quintor/quint_codec.h"
#include "support/quintor_video_writer.h"

namespace quinttest {

using qov::quintor::QuintRows;
using qovtest::Bytes;

struct TreesDeleter {
  void operator()(qov::quintor::QuintTrees* t) const { qov::quintor::QuintFreeTrees(t); }
};
using TreesPtr = std::unique_ptr<qov::quintor::QuintTrees, TreesDeleter>;

// Unpacks from an exactly sized copy, so that a read past the data is seen
// by the sanitizer.
inline TreesPtr unpack(const Bytes& data, const std::array<uint32_t, 4>& reserved) {
  const Bytes copy(data);
  return TreesPtr(
      qov::quintor::QuintUnpackTrees(copy.data(), copy.data() + copy.size(), reserved.data()));
}

inline constexpr uint8_t kGuard = 0xEE;

// A buffer of `rows` rows of `pitch` bytes, filled with kGuard; the picture
// goes at (left, top).
struct Canvas {
  uint32_t left = 0, top = 0, pitch = 0, rows = 0;
  Bytes pixels;

  Canvas(uint32_t left_, uint32_t top_, uint32_t pitch_, uint32_t rows_)
      : left(left_),
        top(top_),
        pitch(pitch_),
        rows(rows_),
        pixels(size_t{pitch_} * rows_, kGuard) {}
  qov::quintor::QuintTarget target() { return {pixels.data(), left, top, pitch, rows}; }
  uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * pitch + x]; }
};

// A picture-sized canvas without margins.
inline Canvas plainCanvas(uint32_t width, uint32_t height) {
  return Canvas(0, 0, width, height);
}

// Decodes one frame from an exactly sized copy of its bytes.
inline void decode(qov::quintor::QuintTrees* trees, const Bytes& video, uint32_t width,
                   uint32_t height, bool version4, QuintRows rows, Canvas& canvas) {
  const Bytes copy(video);
  qov::quintor::QuintDecodeVideo(trees, copy.data(), copy.data() + copy.size(), width, height,
                                 version4, rows, canvas.target());
}

// The picture at (left, top) of a normal-rows canvas.
inline Bytes picture(const Canvas& c, uint32_t width, uint32_t height) {
  Bytes out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      out.push_back(c.at(c.left + x, c.top + y));
  return out;
}

}  // namespace quinttest
