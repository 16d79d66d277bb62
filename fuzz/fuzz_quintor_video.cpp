// Decodes Quintor video twice over the same picture, as two frames.
// Byte 0: grid width in blocks - 1 (low 5 bits); byte 1: grid height in
// blocks - 1 (low 5 bits); byte 2: bit 0 version 4, bits 1-2 the row mode
// (0 normal, 1 interlaced, 2 doubled, 3 normal); bytes 3-4: the tree data
// length; bytes 5-12: the four reserved node sizes, each a little-endian
// 16-bit value times 4. Then the tree data, then the video data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "quintor/quint_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::quintor;
  if (size < 13) return 0;
  const uint32_t width = ((data[0] & 31) + 1) * 4;
  const uint32_t height = ((data[1] & 31) + 1) * 4;
  const bool version4 = data[2] & 1;
  const uint32_t modeBits = (data[2] >> 1) & 3;
  const QuintRows mode = modeBits == 1   ? QuintRows::Interlaced
                         : modeBits == 2 ? QuintRows::Doubled
                                         : QuintRows::Normal;
  size_t treeBytes = data[3] | data[4] << 8;
  uint32_t reserved[4];
  for (int i = 0; i < 4; ++i)
    reserved[i] = static_cast<uint32_t>(data[5 + 2 * i] | data[6 + 2 * i] << 8) * 4;
  const uint8_t* trees = data + 13;
  const uint8_t* end = data + size;
  if (treeBytes > size - 13) treeBytes = size - 13;
  QuintTrees* t = QuintUnpackTrees(trees, trees + treeBytes, reserved);
  if (!t) return 0;
  // The picture sits one guard column and one guard row in; the target's
  // height stops short of the last picture row, and one guard row follows.
  const uint32_t rows = height * (mode == QuintRows::Normal ? 1 : 2);
  const uint32_t pitch = width + 2;
  std::vector<uint8_t> buffer(size_t{pitch} * (rows + 1), 0xA5);
  const QuintTarget target{buffer.data(), 1, 1, pitch, rows};
  for (int frame = 0; frame < 2; ++frame)
    QuintDecodeVideo(t, trees + treeBytes, end, width, height, version4, mode, target);
  for (uint32_t y = 0; y <= rows; ++y) {
    const bool guardRow = y == 0 || y == rows;
    for (uint32_t x = 0; x < pitch; ++x) {
      const bool guard = guardRow || x == 0 || x == pitch - 1;
      if (guard && buffer[size_t{y} * pitch + x] != 0xA5) std::abort();
    }
  }
  QuintFreeTrees(t);
  return 0;
}
