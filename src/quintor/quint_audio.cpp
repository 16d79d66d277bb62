// The differential sound code: a raw first sample frame, then per frame and
// channel a Huffman-coded delta (two for 16-bit samples: low byte with carry,
// then high byte).
#include <algorithm>

#include "quintor/quint_sound.h"

namespace qov::quintor {

bool QuintDifferential::start(const uint8_t* data, const uint8_t* end, uint32_t decoded) {
  in_ = QuintBits(data, end);
  decoded_ = written_ = 0;
  first_ = true;
  sample_[0] = sample_[1] = 0;
  if (!in_.bit()) return false;
  channels_ = in_.bit() ? 2 : 1;
  sixteen_ = in_.bit();
  frameBytes_ = framePos_ = channels_ * (sixteen_ ? 2 : 1);

  // Trees in stream order: per channel (left first) the delta, or the low
  // and then the high delta. An absent tree decodes 0 in no bits.
  for (unsigned i = 0; i < frameBytes_; ++i) {
    if (!in_.bit())
      makeEmpty(trees_[i].tree);
    else if (!readByteTree(in_, trees_[i].tree))
      return false;
  }
  decoded_ = decoded;
  return true;
}

void QuintDifferential::nextFrame() {
  const unsigned perChannel = sixteen_ ? 2 : 1;
  if (first_) {
    // The first frame raw, right channel first, high byte first.
    first_ = false;
    for (unsigned c = channels_; c-- > 0;) {
      sample_[c] = in_.bits(8);
      if (sixteen_) sample_[c] = sample_[c] << 8 | in_.bits(8);
    }
  } else {
    for (unsigned c = 0; c < channels_; ++c) {
      in_.ensure(kMaxCodeBits);
      uint32_t delta = decodeLeaf(trees_[c * perChannel].tree, in_) & 0xFF;
      if (sixteen_) {
        in_.ensure(kMaxCodeBits);
        delta += (decodeLeaf(trees_[c * perChannel + 1].tree, in_) & 0xFF) << 8;
      }
      sample_[c] = (sample_[c] + delta) & (sixteen_ ? 0xFFFF : 0xFF);
    }
  }
  unsigned at = 0;
  for (unsigned c = 0; c < channels_; ++c) {
    frame_[at++] = static_cast<uint8_t>(sample_[c]);
    if (sixteen_) frame_[at++] = static_cast<uint8_t>(sample_[c] >> 8);
  }
  framePos_ = 0;
}

uint32_t QuintDifferential::take(uint8_t* dest, uint32_t room) {
  if (!dest) return 0;
  const uint32_t want = std::min(room, left());
  uint32_t n = 0;
  for (;;) {
    // What is left of the frame at hand (cut by the room of a call).
    while (n < want && framePos_ < frameBytes_)
      dest[n++] = frame_[framePos_++];
    if (n == want) break;
    nextFrame();
  }
  written_ += n;
  return n;
}

uint32_t QuintDecodeDifferential(const uint8_t* data, const uint8_t* end, uint32_t decoded,
                                 uint8_t* dest, uint32_t room) {
  QuintDifferential d;
  if (!d.start(data, end, decoded)) return 0;
  return d.take(dest, room);
}

}  // namespace qov::quintor
