// Unpacks Quintor tree data and, when it unpacks, decodes one frame with it.
// Bytes 0-7: the four reserved node sizes, each a little-endian 16-bit value
// times 4; the rest is the tree data, and also the frame's video data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "quintor/quint_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::quintor;
  if (size < 8) return 0;
  uint32_t reserved[4];
  for (int i = 0; i < 4; ++i)
    reserved[i] = static_cast<uint32_t>(data[2 * i] | data[2 * i + 1] << 8) * 4;
  const uint8_t* begin = data + 8;
  const uint8_t* end = data + size;
  QuintTrees* trees = QuintUnpackTrees(begin, end, reserved);
  if (!trees) return 0;
  // A 24 x 16 picture in a buffer with a guard row above and below.
  std::vector<uint8_t> buffer(24 * 18, 0xA5);
  const QuintTarget target{buffer.data(), 0, 1, 24, 17};
  QuintDecodeVideo(trees, begin, end, 24, 16, true, QuintRows::Normal, target);
  for (size_t i = 0; i < 24; ++i)
    if (buffer[i] != 0xA5 || buffer[buffer.size() - 1 - i] != 0xA5) std::abort();
  QuintFreeTrees(trees);
  return 0;
}
