// A frame's video: runs of 4x4 blocks (two-colour, full, skip, solid) coded
// with the four value trees, written over the picture the target holds.
#include <cstring>

#include "quintor/quint_trees.h"

namespace qov::quintor {

namespace {

// Block rows as four 32-bit words, pixel x in byte x of memory order.
struct Block {
  uint32_t row[4];
};

uint32_t pack(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(p0), static_cast<uint8_t>(p1),
                            static_cast<uint8_t>(p2), static_cast<uint8_t>(p3)};
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

// Per four mask bits, 0xFF in the bytes of the pixels that take the high
// colour.
struct MaskRows {
  uint32_t select[16];
  MaskRows() {
    for (uint32_t n = 0; n < 16; ++n)
      select[n] = pack(n & 1 ? 0xFF : 0, n & 2 ? 0xFF : 0, n & 4 ? 0xFF : 0, n & 8 ? 0xFF : 0);
  }
};
const MaskRows kMaskRows;

// A full-block row from two values: low(b), high(b), low(a), high(a).
uint32_t fullRow(uint32_t a, uint32_t b) {
  return pack(b, b >> 8, a, a >> 8);
}

// Where the rows of the current block row go: target row pointers (at the
// grid's left edge) and the block row each takes. Rows at or past the
// target's height are left out.
struct RowMap {
  uint8_t* dst[8];
  uint8_t src[8];
  unsigned count;
  bool straight;  // rows 0-3 each go to one target row

  void set(const QuintTarget& t, QuintRows mode, uint32_t blockRow) {
    count = 0;
    const unsigned copies = mode == QuintRows::Doubled ? 2 : 1;
    straight = false;
    const uint64_t stride = mode == QuintRows::Normal ? 1 : 2;
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned c = 0; c < copies; ++c) {
        const uint64_t y = t.top + (uint64_t{blockRow} * 4 + k) * stride + c;
        if (y >= t.height) return;
        dst[count] = t.buffer + y * t.pitch + t.left;
        src[count++] = static_cast<uint8_t>(k);
      }
    }
    straight = copies == 1;
  }

  void store(uint32_t blockColumn, const Block& b) const {
    const size_t x = size_t{blockColumn} * 4;
    if (straight) {
      // All four rows, each once: the common case, unrolled.
      std::memcpy(dst[0] + x, &b.row[0], 4);
      std::memcpy(dst[1] + x, &b.row[1], 4);
      std::memcpy(dst[2] + x, &b.row[2], 4);
      std::memcpy(dst[3] + x, &b.row[3], 4);
      return;
    }
    for (unsigned i = 0; i < count; ++i)
      std::memcpy(dst[i] + x, &b.row[src[i]], 4);
  }
};

enum class FullMode { Plain, Quadrant, RowPair };

class FrameDecoder {
 public:
  FrameDecoder(QuintTrees& trees, const uint8_t* data, const uint8_t* end, uint32_t columns,
               uint32_t blockRows, QuintRows mode, const QuintTarget& target)
      : map_(trees.trees[kMapTree]),
        colour_(trees.trees[kColourTree]),
        full_(trees.trees[kFullTree]),
        type_(trees.trees[kTypeTree]),
        in_(data, end),
        columns_(columns),
        blockRows_(blockRows),
        mode_(mode),
        target_(target) {}

  void run(bool version4) {
    uint64_t left = uint64_t{columns_} * blockRows_;
    rows_.set(target_, mode_, 0);
    while (left) {
      in_.ensure(kMaxCodeBits);
      const uint32_t word = decodeValue(type_, in_);
      const uint32_t r = (word >> 2) & 63;
      uint64_t n = r < 59 ? r + 1 : uint64_t{128} << (r - 59);
      // The frame ends with the grid, even in the middle of a run.
      if (n > left) n = left;
      left -= n;
      switch (word & 3) {
        case 0:
          twoColour(n);
          break;
        case 1:
          full(n, version4 ? readMode() : FullMode::Plain);
          break;
        case 2:
          skip(n);
          break;
        default:
          solid(n, word >> 8);
          break;
      }
    }
  }

 private:
  void advance() {
    if (++column_ == columns_) {
      column_ = 0;
      if (++blockRow_ < blockRows_) rows_.set(target_, mode_, blockRow_);
    }
  }

  void twoColour(uint64_t n) {
    Block b;
    for (; n; --n) {
      in_.ensure(kMaxCodeBits);
      const uint32_t c = decodeValue(colour_, in_);
      in_.ensure(kMaxCodeBits);
      const uint32_t m = decodeValue(map_, in_);
      const uint32_t low = (c & 0xFF) * 0x01010101u;
      const uint32_t flip = ((c >> 8) ^ (c & 0xFF)) * 0x01010101u;
      for (unsigned y = 0; y < 4; ++y)
        b.row[y] = low ^ (flip & kMaskRows.select[(m >> (4 * y)) & 15]);
      rows_.store(column_, b);
      advance();
    }
  }

  FullMode readMode() {
    if (in_.bit()) return FullMode::Quadrant;
    return in_.bit() ? FullMode::RowPair : FullMode::Plain;
  }

  uint32_t fullValue() {
    in_.ensure(kMaxCodeBits);
    return decodeValue(full_, in_);
  }

  void full(uint64_t n, FullMode mode) {
    Block b;
    for (; n; --n) {
      switch (mode) {
        case FullMode::Plain:
          for (unsigned y = 0; y < 4; ++y) {
            const uint32_t a = fullValue();
            b.row[y] = fullRow(a, fullValue());
          }
          break;
        case FullMode::Quadrant: {
          const uint32_t a = fullValue();
          const uint32_t c = fullValue();
          b.row[0] = b.row[1] = pack(a, a, a >> 8, a >> 8);
          b.row[2] = b.row[3] = pack(c, c, c >> 8, c >> 8);
          break;
        }
        case FullMode::RowPair:
          for (unsigned y = 0; y < 4; y += 2) {
            const uint32_t a = fullValue();
            b.row[y] = b.row[y + 1] = fullRow(a, fullValue());
          }
          break;
      }
      rows_.store(column_, b);
      advance();
    }
  }

  void skip(uint64_t n) {
    const uint64_t at = column_ + n;
    column_ = static_cast<uint32_t>(at % columns_);
    const uint64_t rows = at / columns_;
    if (rows) {
      blockRow_ += static_cast<uint32_t>(rows);
      if (blockRow_ < blockRows_) rows_.set(target_, mode_, blockRow_);
    }
  }

  void solid(uint64_t n, uint32_t colour) {
    Block b;
    b.row[0] = b.row[1] = b.row[2] = b.row[3] = colour * 0x01010101u;
    for (; n; --n) {
      rows_.store(column_, b);
      advance();
    }
  }

  ValueTree& map_;
  ValueTree& colour_;
  ValueTree& full_;
  ValueTree& type_;
  QuintBits in_;
  uint32_t columns_, blockRows_;
  QuintRows mode_;
  const QuintTarget& target_;
  RowMap rows_;
  uint32_t column_ = 0, blockRow_ = 0;
};

}  // namespace

void QuintDecodeVideo(QuintTrees* trees, const uint8_t* data, const uint8_t* end, uint32_t width,
                      uint32_t storedHeight, bool version4, QuintRows rows,
                      const QuintTarget& target) {
  if (!trees || !target.buffer) return;
  const uint32_t columns = width / 4, blockRows = storedHeight / 4;
  if (!columns || !blockRows) return;
  for (ValueTree& t : trees->trees)
    t.slots[0] = t.slots[1] = t.slots[2] = 0;
  FrameDecoder(*trees, data, end, columns, blockRows, rows, target).run(version4);
}

}  // namespace qov::quintor
