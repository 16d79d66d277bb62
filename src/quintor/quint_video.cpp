// A frame's video: runs of 4x4 blocks (two-colour, full, skip, solid) coded
// with the four value trees, written over the picture the target holds.
//
// The decoder keeps its whole state (bit reader, recent values, row
// pointers) in locals of one function, so that the compiler can hold it in
// registers across the byte stores into the target.
#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "quintor/quint_trees.h"

namespace qov::quintor {

namespace {

uint32_t pack(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(p0), static_cast<uint8_t>(p1),
                            static_cast<uint8_t>(p2), static_cast<uint8_t>(p3)};
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

constexpr bool kLittle = std::endian::native == std::endian::little;

// Per mask byte (two block rows), 0xFF in the bytes of the pixels that take
// the high colour: row 2j in bytes 0-3, row 2j + 1 in bytes 4-7, pixel x in
// byte x of each.
struct PairRows {
  uint64_t select[256];
  PairRows() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint8_t bytes[8];
      for (unsigned i = 0; i < 8; ++i)
        bytes[i] = n >> i & 1 ? 0xFF : 0;
      std::memcpy(&select[n], bytes, 8);
    }
  }
};
const PairRows kPairRows;

// A full-block row from two 16-bit values: low(b), high(b), low(a), high(a).
uint32_t fullRow(uint32_t a, uint32_t b) {
  if constexpr (kLittle) return b | a << 16;
  return pack(b, b >> 8, a, a >> 8);
}

// A quadrant row: low(v), low(v), high(v), high(v).
uint32_t quadrantRow(uint32_t v) {
  if constexpr (kLittle) return (v & 0xFF) * 0x0101u | (v >> 8) * 0x01010000u;
  return pack(v, v, v >> 8, v >> 8);
}

// Block rows as four 32-bit words, pixel x in byte x of memory order.
struct Block {
  uint32_t row[4];
};

// A value tree's table and its three recent values, as the frame decodes.
struct Values {
  const CodeTree* code;
  const uint32_t* table;
  uint32_t mask;
  // Slot 0 in bits 0-15, slot 1 in 16-31, slot 2 in 32-47; bits 48-63 are
  // never read.
  uint64_t recent = 0;
  // Without slot leaves the recent values are never read, and not kept. Slot
  // 0 always holds the latest value, so a tree whose leaves stand for slot 0
  // alone keeps just that.
  SlotUse slots;

  explicit Values(const CodeTree& t)
      : code(&t), table(t.table), mask(t.tableMask), slots(t.slotUse) {}
};

// The value of a leaf entry: the leaf's value, or a recent slot's; then the
// slots move down when the value differs from slot 0. Without branches, once
// the tree is known to keep its recent values.
[[gnu::always_inline]] inline uint32_t leafValue(Values& t, uint32_t e) {
  if (t.slots == SlotUse::None) return e >> 16;
  if (t.slots == SlotUse::Latest) {
    // A slot-0 leaf's entry holds 16 x 1 in bits 8-13.
    const uint32_t v = e & 16u << 8 ? static_cast<uint32_t>(t.recent) : e >> 16;
    t.recent = v;
    return v;
  }
  // The leaf's value below the three slots; the entry holds 16 x the slot
  // number + 1, so the shift picks the value or a slot.
  const uint64_t down = t.recent << 16;
  const uint32_t v = static_cast<uint16_t>((down | e >> 16) >> (e >> 8 & 63));
  t.recent = v != static_cast<uint16_t>(t.recent) ? down | v : t.recent;
  return v;
}

// Tables index at most 12 bits; a refill brings at least 56.
[[gnu::always_inline]] inline void holdTableBits(QuintBits& in) {
  if (in.available() < 12) [[unlikely]]
    in.refill();
}

[[gnu::always_inline]] inline uint32_t decodeValue(Values& t, QuintBits& in) {
  holdTableBits(in);
  uint32_t e = in.lookup(t.table, t.mask);
  if (e & kEntryInner) [[unlikely]] {
    in.ensure(kMaxCodeBits);
    e = walkEntry(*t.code, in, e);
  }
  return leafValue(t, e);
}

// A pair table as the frame decodes; no entries when it is absent.
struct Pairs {
  const uint64_t* entries;
  uint32_t mask;

  explicit Pairs(const PairTable& p) : entries(p.present ? p.entries : nullptr), mask(p.mask) {}
};

// Decodes a value from x and then one from y, with one lookup from the pair
// table when there is one (Paired).
struct Two {
  uint32_t first, second;
};
template <bool Paired>
[[gnu::always_inline]] inline Two decodeTwo(const Pairs& pairs, Values& x, Values& y,
                                            QuintBits& in) {
  if constexpr (!Paired) {
    const uint32_t first = decodeValue(x, in);
    return {first, decodeValue(y, in)};
  }
  holdTableBits(in);
  const uint64_t e = in.lookup(pairs.entries, pairs.mask);
  if (e & kEntryInner) [[unlikely]] {
    const uint32_t first = decodeValue(x, in);
    return {first, decodeValue(y, in)};
  }
  const uint32_t first = leafValue(x, static_cast<uint32_t>(e));
  if (e & kEntrySecond) [[likely]]
    return {first, leafValue(y, static_cast<uint32_t>(e >> 32))};
  return {first, decodeValue(y, in)};
}

// Where the rows of block rows land that reach past the target's height:
// target row pointers (at the grid's left edge) and the block row each takes.
struct ClippedRows {
  uint8_t* dst[8] = {};
  uint8_t src[8] = {};
  unsigned count = 0;

  void set(const QuintTarget& t, QuintRows mode, uint32_t blockRow) {
    count = 0;
    const unsigned copies = mode == QuintRows::Doubled ? 2 : 1;
    const uint64_t stride = mode == QuintRows::Normal ? 1 : 2;
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned c = 0; c < copies; ++c) {
        const uint64_t y = t.top + (uint64_t{blockRow} * 4 + k) * stride + c;
        if (y >= t.height) return;
        dst[count] = t.buffer + y * t.pitch + t.left;
        src[count++] = static_cast<uint8_t>(k);
      }
    }
  }

  void store(uint32_t blockColumn, const Block& b) const {
    const size_t x = size_t{blockColumn} * 4;
    for (unsigned i = 0; i < count; ++i)
      std::memcpy(dst[i] + x, &b.row[src[i]], 4);
  }
};

enum class FullMode { Plain, Quadrant, RowPair };

template <QuintRows Mode>
void decodeFrame(const QuintTrees& trees, const uint8_t* data, const uint8_t* end, uint32_t columns,
                 uint32_t blockRows, bool version4, const QuintTarget& target) {
  QuintBits in(data, end);
  Values map(trees.trees[kMapTree]), colour(trees.trees[kColourTree]), full(trees.trees[kFullTree]),
      type(trees.trees[kTypeTree]);

  // Target rows of a block's pixel rows: rowStep apart; doubled rows also
  // pitch below.
  const size_t pitch = target.pitch;
  const size_t rowStep = Mode == QuintRows::Normal ? pitch : 2 * pitch;
  const uint64_t rowsPerBlockRow = Mode == QuintRows::Normal ? 4 : 8;
  const uint64_t lastRowInBlockRow = Mode == QuintRows::Interlaced ? 6 : rowsPerBlockRow - 1;
  uint8_t* rowBase = nullptr;  // the block row's first target row, at the grid's left
  bool whole = true;           // every row of the block row lies inside the target
  ClippedRows clipped;
  uint32_t column = 0, blockRow = 0;

  // The decoder's locals stay in registers only while every helper is
  // inlined: a closure passed to a call would expose them to the stores.
#define QUINT_INLINE __attribute__((always_inline))
  auto setRow = [&](uint32_t r) QUINT_INLINE {
    const uint64_t y = target.top + uint64_t{r} * rowsPerBlockRow;
    whole = y + lastRowInBlockRow < target.height;
    if (whole)
      rowBase = target.buffer + y * pitch + target.left;
    else
      clipped.set(target, Mode, r);
  };
  // Calls block(put) for each of the next n blocks, row by row; put(r0, r1,
  // r2, r3) stores the block's rows where they belong.
  auto forBlocks = [&](uint64_t n, auto&& block) QUINT_INLINE {
    while (n) {
      const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, columns - column));
      if (whole) [[likely]] {
        uint8_t* d = rowBase + size_t{column} * 4;
        for (uint8_t* const stop = d + size_t{k} * 4; d != stop; d += 4) {
          block([d, rowStep, pitch](uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
                    QUINT_INLINE {
                      (void)pitch;  // read by the doubled-row mode only
                      uint8_t* const d2 = d + 2 * rowStep;
                      std::memcpy(d, &r0, 4);
                      std::memcpy(d + rowStep, &r1, 4);
                      std::memcpy(d2, &r2, 4);
                      std::memcpy(d2 + rowStep, &r3, 4);
                      if constexpr (Mode == QuintRows::Doubled) {
                        std::memcpy(d + pitch, &r0, 4);
                        std::memcpy(d + pitch + rowStep, &r1, 4);
                        std::memcpy(d2 + pitch, &r2, 4);
                        std::memcpy(d2 + pitch + rowStep, &r3, 4);
                      }
                    });
        }
      } else {
        for (uint32_t c = column; c < column + k; ++c)
          block([&clipped, c](uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) QUINT_INLINE {
            clipped.store(c, Block{{r0, r1, r2, r3}});
          });
      }
      column += k;
      n -= k;
      if (column == columns) {
        column = 0;
        if (++blockRow < blockRows) setRow(blockRow);
      }
    }
  };
  auto readMode = [&]() QUINT_INLINE {
    if (in.bit()) return FullMode::Quadrant;
    return in.bit() ? FullMode::RowPair : FullMode::Plain;
  };
  const Pairs fullPairs(trees.fullPairs), twoColourPairs(trees.twoColourPairs);
  // Runs run(paired) with paired a compile-time bool: whether p is there.
  auto withPairs = [](const Pairs& p, auto&& run) QUINT_INLINE {
    if (p.entries)
      run(std::true_type{});
    else
      run(std::false_type{});
  };

  uint64_t left = uint64_t{columns} * blockRows;
  setRow(0);
  while (left) {
    const uint32_t word = decodeValue(type, in);
    const uint32_t r = (word >> 2) & 63;
    uint64_t n = r < 59 ? r + 1 : uint64_t{128} << (r - 59);
    // The frame ends with the grid, even in the middle of a run.
    n = std::min(n, left);
    left -= n;
    switch (word & 3) {
      case 0:
        withPairs(twoColourPairs, [&](auto paired) QUINT_INLINE {
          forBlocks(n, [&](auto put) QUINT_INLINE {
            const auto [cw, m] = decodeTwo<paired()>(twoColourPairs, colour, map, in);
            const uint64_t low = (cw & 0xFF) * 0x0101010101010101u;
            const uint64_t flip = ((cw >> 8) ^ (cw & 0xFF)) * 0x0101010101010101u;
            const uint64_t top = low ^ (flip & kPairRows.select[m & 0xFF]);
            const uint64_t bottom = low ^ (flip & kPairRows.select[m >> 8]);
            uint32_t rows[4];
            std::memcpy(rows, &top, 8);
            std::memcpy(rows + 2, &bottom, 8);
            put(rows[0], rows[1], rows[2], rows[3]);
          });
        });
        break;
      case 1:
        withPairs(fullPairs, [&](auto paired) QUINT_INLINE {
          auto fullTwo = [&]() QUINT_INLINE {
            return decodeTwo<paired()>(fullPairs, full, full, in);
          };
          switch (version4 ? readMode() : FullMode::Plain) {
            case FullMode::Plain:
              forBlocks(n, [&](auto put) QUINT_INLINE {
                uint32_t rows[4];
                for (uint32_t& row : rows) {
                  const auto [a, b] = fullTwo();
                  row = fullRow(a, b);
                }
                put(rows[0], rows[1], rows[2], rows[3]);
              });
              break;
            case FullMode::Quadrant:
              forBlocks(n, [&](auto put) QUINT_INLINE {
                const auto [a, b] = fullTwo();
                const uint32_t upper = quadrantRow(a);
                const uint32_t lower = quadrantRow(b);
                put(upper, upper, lower, lower);
              });
              break;
            case FullMode::RowPair:
              forBlocks(n, [&](auto put) QUINT_INLINE {
                const auto [a, b] = fullTwo();
                const auto [c, d] = fullTwo();
                const uint32_t upper = fullRow(a, b);
                const uint32_t lower = fullRow(c, d);
                put(upper, upper, lower, lower);
              });
              break;
          }
        });
        break;
      case 2: {
        const uint64_t at = column + n;
        column = static_cast<uint32_t>(at % columns);
        if (const uint64_t rows = at / columns) {
          blockRow += static_cast<uint32_t>(rows);
          if (blockRow < blockRows) setRow(blockRow);
        }
        break;
      }
      default: {
        const uint32_t fill = (word >> 8) * 0x01010101u;
        forBlocks(n, [&](auto put) QUINT_INLINE { put(fill, fill, fill, fill); });
        break;
      }
    }
  }
#undef QUINT_INLINE
}

}  // namespace

void QuintDecodeVideo(const QuintTrees* trees, const uint8_t* data, const uint8_t* end,
                      uint32_t width, uint32_t storedHeight, bool version4, QuintRows rows,
                      const QuintTarget& target) {
  if (!trees || !target.buffer) return;
  const uint32_t columns = width / 4, blockRows = storedHeight / 4;
  if (!columns || !blockRows) return;
  switch (rows) {
    case QuintRows::Normal:
      decodeFrame<QuintRows::Normal>(*trees, data, end, columns, blockRows, version4, target);
      break;
    case QuintRows::Interlaced:
      decodeFrame<QuintRows::Interlaced>(*trees, data, end, columns, blockRows, version4, target);
      break;
    case QuintRows::Doubled:
      decodeFrame<QuintRows::Doubled>(*trees, data, end, columns, blockRows, version4, target);
      break;
  }
}

}  // namespace qov::quintor
