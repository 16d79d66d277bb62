#include "zelk/zelk_blocks.h"

#include <algorithm>
#include <cstring>

#include "zelk/zelk_block_kernels.h"
#include "zelk/zelk_idct.h"

namespace qov::zelk {

const uint8_t kZelkRunPaths[16][64] = {
    {0,  8,  16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9,  1,  2,  10, 18, 26, 34, 42,
     50, 58, 59, 51, 43, 35, 27, 19, 11, 3,  4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37,
     29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35, 27, 26, 25, 24, 16, 17,
     18, 19, 11, 10, 9,  8,  0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 20, 21, 22, 23,
     31, 30, 29, 28, 36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3,  2,  10, 9,  1,  0,  8,  16, 24, 32, 40, 48, 56, 57, 49,
     41, 42, 50, 58, 59, 51, 43, 35, 34, 33, 29, 21, 22, 30, 31, 23, 15, 7,  6,  14, 13, 5,
     4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3,  11, 2,  10, 1,  9,  0,  8,  16, 24, 17, 25, 18, 26, 19, 27, 35, 43, 34, 42, 33, 41,
     32, 40, 48, 56, 49, 57, 50, 58, 51, 59, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 28, 20, 29, 21, 30, 22, 31, 23, 15, 7,  14, 6,  13, 5,  12, 4},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52,
     45, 44, 37, 36, 35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0,  1,  2,  3,  8,  9,  10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 40, 41,
     42, 43, 48, 49, 50, 51, 56, 57, 58, 59, 4,  5,  6,  7,  12, 13, 14, 15, 20, 21, 22, 23,
     28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6,  7,  15, 14, 13, 5,  12, 4,  3,  11, 2,  10, 9,  1,  0,  8,  16, 24, 17, 25, 18, 26,
     19, 27, 20, 28, 21, 29, 22, 30, 23, 31, 39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42,
     33, 41, 32, 40, 49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 11, 10, 9,  8,  16, 17, 18, 19, 20, 21,
     22, 23, 31, 30, 29, 28, 27, 26, 25, 24, 32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44,
     43, 42, 41, 40, 48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0,  8,  9,  1,  2,  3,  11, 10, 18, 19, 27, 26, 25, 17, 16, 24, 32, 40, 41, 33, 34, 35,
     43, 42, 50, 49, 48, 56, 57, 58, 59, 51, 52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37,
     38, 46, 47, 39, 31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4,  5,  6,  14, 15, 7},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53,
     44, 45, 36, 37, 34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0,  8,  1,  9,  2,  10, 3,  11, 19, 27, 18, 26, 17, 25, 16, 24, 32, 40, 33, 41, 34, 42,
     35, 43, 51, 59, 50, 58, 49, 57, 48, 56, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 31, 23, 30, 22, 29, 21, 28, 20, 12, 4,  13, 5,  14, 6,  15, 7},
    {0,  8,  16, 24, 25, 26, 27, 19, 11, 3,  2,  1,  9,  17, 18, 10, 4,  12, 20, 28, 29, 30,
     31, 23, 15, 7,  6,  5,  13, 21, 22, 14, 36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37,
     45, 53, 54, 46, 32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0,  8,  9,  1,  2,  3,  11, 10, 19, 27, 26, 18, 17, 16, 24, 25, 33, 32, 40, 41, 42, 34,
     35, 43, 51, 59, 58, 50, 49, 57, 56, 48, 52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46,
     45, 44, 36, 37, 29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7,  6,  5,  13, 12, 4},
    {24, 16, 8,  0,  1,  2,  3,  11, 19, 27, 26, 25, 17, 10, 9,  18, 28, 20, 12, 4,  5,  6,
     7,  15, 23, 31, 30, 29, 21, 14, 13, 22, 60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61,
     53, 46, 45, 54, 56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0,  8,  9,  1,  2,  10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,  7,  6,  14, 15, 23, 22,
     21, 13, 5,  4,  12, 20, 28, 29, 30, 31, 63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44,
     36, 37, 38, 39, 56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0,  1,  8,  9,  16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 58, 59, 50, 51, 42, 43,
     34, 35, 26, 27, 18, 19, 10, 11, 2,  3,  4,  5,  12, 13, 20, 21, 28, 29, 36, 37, 44, 45,
     52, 53, 60, 61, 62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6,  7},
};

const uint8_t kZelkScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15,
                               20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,
                               34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,
                               36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

namespace {

// The entry list that drives coefficient and residue reading. Entries are
// appended at the back or put in front; each scan position is coded once
// and each of the initial entries passes modes 0, 1, 2 once, so the list
// never holds more than 6 + 9 + 64 entries.
constexpr uint8_t kCleared = 0xFF;
struct Entry {
  uint8_t pos, mode;
};
struct EntryList {
  static constexpr uint32_t kFront = 80;
  Entry e[kFront + 32];
  uint32_t head = kFront, tail = kFront;
  void append(uint8_t p, uint8_t m) { e[tail++] = {p, m}; }
  void front(uint8_t p, uint8_t m) { e[--head] = {p, m}; }
};

// Walks the entry list once, as a pass of the coefficient or residue
// reading; `value(position)` gives a scan position its value and returns
// true when the reading must end at once.
template <typename Value>
bool walkEntries(ZelkBits& bits, EntryList& list, Value value) {
  // Entries put in front during the pass are not visited in it.
  for (uint32_t i = list.head; i < list.tail; ++i) {
    Entry& en = list.e[i];
    while (en.mode != kCleared && bits.bit()) {
      const uint8_t p = en.pos;
      if (en.mode == 0 || en.mode == 2) {
        if (en.mode == 0) {
          en = {static_cast<uint8_t>(p + 4), 1};
        } else {
          en.mode = kCleared;
        }
        for (uint8_t q = p; q < p + 4; ++q) {
          if (bits.bit()) {
            list.front(q, 3);
          } else if (value(q)) {
            return true;
          }
        }
        if (en.mode == kCleared) break;
        // mode 0 became mode 1: examined again.
        continue;
      }
      if (en.mode == 1) {
        en.mode = 2;
        list.append(static_cast<uint8_t>(p + 4), 2);
        list.append(static_cast<uint8_t>(p + 8), 2);
        list.append(static_cast<uint8_t>(p + 12), 2);
        continue;
      }
      // mode 3
      en.mode = kCleared;
      if (value(p)) return true;
      break;
    }
  }
  return false;
}

// Coefficients other than scan position 0, placed at natural positions.
void readCoefficients(ZelkBits& bits, int16_t coeffs[64]) {
  EntryList list;
  for (Entry e : {Entry{4, 0}, Entry{24, 0}, Entry{44, 0}, Entry{1, 3}, Entry{2, 3}, Entry{3, 3}})
    list.append(e.pos, e.mode);
  const uint32_t count = bits.bits(4);
  for (uint32_t pass = count; pass-- > 0;) {
    const uint32_t b = pass;
    walkEntries(bits, list, [&](uint8_t k) {
      int32_t v = 1;
      if (b > 0) v = static_cast<int32_t>(bits.bits(b) + (1u << b));
      coeffs[kZelkScan[k & 63]] = static_cast<int16_t>(bits.bit() ? -v : v);
      return false;
    });
  }
}

// A residue with change budget m + 1, values by scan position.
void readResidue(ZelkBits& bits, uint32_t m, uint8_t residue[64]) {
  EntryList list;
  for (Entry e : {Entry{4, 0}, Entry{24, 0}, Entry{44, 0}, Entry{0, 2}})
    list.append(e.pos, e.mode);
  uint8_t nonzero[64];
  uint32_t nonzeroCount = 0;
  uint32_t changes = m + 1;
  const uint32_t e = bits.bits(3);
  for (uint32_t pass = e + 1; pass-- > 0;) {
    const uint32_t mask = 1u << pass;
    const uint32_t before = nonzeroCount;
    for (uint32_t i = 0; i < before; ++i) {
      if (!bits.bit()) continue;
      uint8_t& v = residue[nonzero[i]];
      v = static_cast<uint8_t>(v & 0x80 ? v - mask : v + mask);
      if (--changes == 0) return;
    }
    const bool ended = walkEntries(bits, list, [&](uint8_t k) {
      k &= 63;
      residue[k] = static_cast<uint8_t>(bits.bit() ? 0u - mask : mask);
      if (nonzeroCount < 64) nonzero[nonzeroCount++] = k;
      return --changes == 0;
    });
    if (ended) return;
  }
}

// 8 x 8 pixels, rows `dstPitch` and `srcPitch` apart. Each row is one
// 64-bit move; unrolled, this is as fast as vector code (which has no wider
// rows to work on).
inline void copy8(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch) {
#pragma GCC unroll 8
  for (uint32_t r = 0; r < 8; ++r)
    std::memcpy(dst + r * dstPitch, src + r * srcPitch, 8);
}

// The copy from (x, y) of the previous plane, clamped into it, as a block
// to read with `pitch`: in the previous plane itself when that is another
// plane, else (one plane set: the source may overlap the block being
// written) copied into `scratch` first.
const uint8_t* copyFrom(const ZelkPlaneDecoder& d, int32_t x, int32_t y, uint8_t scratch[64],
                        uint32_t& pitch) {
  x = std::clamp<int32_t>(x, 0, static_cast<int32_t>(d.width) - 8);
  y = std::clamp<int32_t>(y, 0, static_cast<int32_t>(d.height) - 8);
  const uint8_t* src = d.prev + static_cast<size_t>(y) * d.pitch + x;
  pitch = d.pitch;
  if (d.prev != d.plane) return src;
  copy8(scratch, 8, src, d.pitch);
  pitch = 8;
  return scratch;
}

const uint8_t* predict(ZelkPlaneDecoder& d, uint32_t bx, uint32_t by, uint8_t scratch[64],
                       uint32_t& pitch) {
  const int32_t dx = d.nextSigned(kXOffsets);
  const int32_t dy = d.nextSigned(kYOffsets);
  return copyFrom(d, static_cast<int32_t>(bx) + dx, static_cast<int32_t>(by) + dy, scratch, pitch);
}

void runPaint(ZelkPlaneDecoder& d, uint8_t out[64]) {
  const uint8_t* path = kZelkRunPaths[d.bits.bits(4)];
  uint32_t i = 0;
  while (i < 63) {
    const bool one = d.bits.bit();
    const uint32_t run = std::min<uint32_t>(d.next(kRuns) + 1, 64 - i);
    if (one) {
      const auto c = static_cast<uint8_t>(d.next(kColours));
      for (uint32_t k = 0; k < run; ++k)
        out[path[i++]] = c;
    } else {
      for (uint32_t k = 0; k < run; ++k)
        out[path[i++]] = static_cast<uint8_t>(d.next(kColours));
    }
  }
  if (i == 63) out[path[63]] = static_cast<uint8_t>(d.next(kColours));
}

// Leaves the clock in the transform stage: the caller's store or add of the
// outputs belongs to it, and the caller switches back to blocks.
void transform(ZelkPlaneDecoder& d, ZelkQuant table, int16_t dc, int32_t out[64]) {
  int16_t coeffs[64] = {};
  coeffs[0] = dc;
  zelkEnterStage(d.clock, kZelkStageBits);
  readCoefficients(d.bits, coeffs);
  const int32_t* quant = zelkDequantRow(table, d.bits.bits(4));
  zelkEnterStage(d.clock, kZelkStageIdct);
  d.kernels->idct(coeffs, quant, out);
}

// The kinds a scaled block may hold, written at `dst` with rows `pitch`
// apart; false for the others.
bool decodeOwn(ZelkPlaneDecoder& d, uint32_t type, uint8_t* dst, uint32_t pitch) {
  switch (type) {
    case kZelkRun: {
      uint8_t block[64];
      runPaint(d, block);
      copy8(dst, pitch, block, 8);
      return true;
    }
    case kZelkIntra: {
      int32_t t[64];
      transform(d, ZelkQuant::kIntra, d.nextDc(kIntraDc), t);
      d.kernels->put(dst, pitch, t);
      zelkEnterStage(d.clock, kZelkStageBlocks);
      return true;
    }
    case kZelkFill: {
      const auto c = static_cast<uint8_t>(d.next(kColours));
#pragma GCC unroll 8
      for (uint32_t r = 0; r < 8; ++r)
        std::memset(dst + r * pitch, c, 8);
      return true;
    }
    case kZelkPattern: {
      const auto c0 = static_cast<uint8_t>(d.next(kColours));
      const auto c1 = static_cast<uint8_t>(d.next(kColours));
      uint8_t rows[8];
      for (uint8_t& p : rows)
        p = static_cast<uint8_t>(d.next(kPatterns));
      d.kernels->pattern(dst, pitch, c0, c1, rows);
      return true;
    }
    case kZelkRaw:
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c)
          dst[r * pitch + c] = static_cast<uint8_t>(d.next(kColours));
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t zelkDecodeBlock(ZelkPlaneDecoder& d, uint32_t type, uint32_t bx, uint32_t by) {
  uint8_t* dst = d.plane + static_cast<size_t>(by) * d.pitch + bx;
  uint8_t scratch[64];
  uint32_t pitch;
  switch (type) {
    case kZelkSkip:
      // With one plane set the copy is the block itself.
      if (d.prev != d.plane) copy8(dst, d.pitch, d.prev + (dst - d.plane), d.pitch);
      return 1;
    case kZelkScaled: {
      // Odd bands pass over; a block that would reach past the last column
      // or band is skipped.
      if ((by / 8) & 1) return 2;
      if (bx + 16 > d.width || by + 16 > d.height) return 2;
      if (decodeOwn(d, d.next(kSubTypes), scratch, 8)) d.kernels->scale(dst, d.pitch, scratch);
      return 2;
    }
    case kZelkMotion: {
      const uint8_t* src = predict(d, bx, by, scratch, pitch);
      copy8(dst, d.pitch, src, pitch);
      return 1;
    }
    case kZelkResidue: {
      const uint8_t* src = predict(d, bx, by, scratch, pitch);
      uint8_t residue[64] = {};
      zelkEnterStage(d.clock, kZelkStageBits);
      readResidue(d.bits, d.bits.bits(7), residue);
      zelkEnterStage(d.clock, kZelkStageBlocks);
      copy8(dst, d.pitch, src, pitch);
      for (int k = 0; k < 64; ++k) {
        uint8_t& p = dst[(kZelkScan[k] >> 3) * d.pitch + (kZelkScan[k] & 7)];
        p = static_cast<uint8_t>(p + residue[k]);
      }
      return 1;
    }
    case kZelkInter: {
      const uint8_t* src = predict(d, bx, by, scratch, pitch);
      int32_t t[64];
      transform(d, ZelkQuant::kInter, d.nextDc(kInterDc), t);
      d.kernels->add(dst, d.pitch, src, pitch, t);
      zelkEnterStage(d.clock, kZelkStageBlocks);
      return 1;
    }
    default:
      decodeOwn(d, type, dst, d.pitch);
      return 1;
  }
}

}  // namespace qov::zelk
