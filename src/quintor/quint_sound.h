// The differential sound code decoded in pieces: a frame's sound can be more
// than the caller's room, so the decoding keeps its place (the bit reader,
// the trees, the last samples and a sample frame cut by the room) between
// calls.
#pragma once

#include <cstdint>

#include "quintor/quint_bits.h"
#include "quintor/quint_trees.h"

namespace qov::quintor {

class QuintDifferential {
 public:
  // Starts on a chunk's coded data [data, end) that decode to `decoded`
  // bytes: reads the header bits and the trees. False when there is nothing
  // to decode (the samples bit is 0, or a tree does not fit); left() is 0.
  bool start(const uint8_t* data, const uint8_t* end, uint32_t decoded);
  // Writes the next bytes, at most `room`; returns the count. A sample frame
  // the room cuts is finished by the next call.
  uint32_t take(uint8_t* dest, uint32_t room);
  // Bytes still to come.
  uint32_t left() const { return decoded_ - written_; }

 private:
  // Decodes the next sample frame into frame_ (the first is stored raw).
  void nextFrame();

  QuintBits in_{nullptr, nullptr};
  ByteTreeStore trees_[4];
  unsigned channels_ = 1;
  bool sixteen_ = false;
  bool first_ = true;
  uint32_t sample_[2] = {0, 0};  // left, right
  uint32_t decoded_ = 0;
  uint32_t written_ = 0;
  uint8_t frame_[4] = {};  // the last frame decoded, as stored
  unsigned frameBytes_ = 1;
  unsigned framePos_ = 0;  // bytes of frame_ already written; frameBytes_ when none wait
};

}  // namespace qov::quintor
