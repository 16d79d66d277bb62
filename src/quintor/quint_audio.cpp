// The differential sound code: a raw first sample frame, then per frame and
// channel a Huffman-coded delta (two for 16-bit samples: low byte with carry,
// then high byte).
#include "quintor/quint_trees.h"

namespace qov::quintor {

uint32_t QuintDecodeDifferential(const uint8_t* data, const uint8_t* end, uint32_t decoded,
                                 uint8_t* dest, uint32_t room) {
  QuintBits in(data, end);
  if (!in.bit()) return 0;
  const unsigned channels = in.bit() ? 2 : 1;
  const bool sixteen = in.bit();
  const unsigned perChannel = sixteen ? 2 : 1;

  // Trees in stream order: per channel (left first) the delta, or the low
  // and then the high delta. An absent tree decodes 0 in no bits.
  ByteTreeStore trees[4];
  for (unsigned i = 0; i < channels * perChannel; ++i) {
    if (!in.bit())
      makeEmpty(trees[i].tree);
    else if (!readByteTree(in, trees[i].tree))
      return 0;
  }

  const uint32_t limit = dest ? (decoded < room ? decoded : room) : 0;
  uint32_t written = 0;
  uint32_t sample[2] = {0, 0};  // left, right
  // Writes the frame's samples, stopping at the limit even inside a frame.
  auto put = [&] {
    for (unsigned c = 0; c < channels; ++c) {
      if (written < limit) dest[written++] = static_cast<uint8_t>(sample[c]);
      if (sixteen && written < limit) dest[written++] = static_cast<uint8_t>(sample[c] >> 8);
    }
  };
  if (!limit) return 0;

  // The first frame raw, right channel first, high byte first.
  for (unsigned c = channels; c-- > 0;) {
    sample[c] = in.bits(8);
    if (sixteen) sample[c] = sample[c] << 8 | in.bits(8);
  }
  put();

  while (written < limit) {
    for (unsigned c = 0; c < channels; ++c) {
      in.ensure(kMaxCodeBits);
      uint32_t delta = decodeLeaf(trees[c * perChannel].tree, in) & 0xFF;
      if (sixteen) {
        in.ensure(kMaxCodeBits);
        delta += (decodeLeaf(trees[c * perChannel + 1].tree, in) & 0xFF) << 8;
      }
      sample[c] = (sample[c] + delta) & (sixteen ? 0xFFFF : 0xFF);
    }
    put();
  }
  return written;
}

}  // namespace qov::quintor
