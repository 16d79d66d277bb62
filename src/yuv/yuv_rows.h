// Row converters of the YUV blits: one or two luma rows that share a chroma
// row, converted into their destination rows. Each converter family fills a
// table with one function per option set; the blit picks the table once.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "yuv/yuv_tables.h"

namespace qov::yuv {

// Row pointers point at column 0 of their plane row; pixel i of the span is
// source column x0 + i, whose chroma sample is column (x0 + i) / 2.
struct RowPair {
  const uint8_t* luma[2];   // luma[1] is null when the row is converted alone
  const uint8_t* alpha[2];  // read only by the alpha converters
  const uint8_t* cb;        // not read in grey mode
  const uint8_t* cr;
  uint8_t* dst[2][2];  // for luma row r: where pixel 0 goes, and a second row or null
  uint32_t x0;
  uint32_t count;  // pixels per row, at least 1
};

// Options fixed for a whole blit; together they index a converter table.
constexpr uint32_t kOptGrey = 1;     // B = G = R = grey of the luma
constexpr uint32_t kOptDoubleX = 2;  // each pixel written twice across
constexpr uint32_t kOptAlpha = 4;    // byte 3 from the alpha rows, else 0
constexpr uint32_t kOptSwap = 8;     // red to byte 0, blue to byte 2
constexpr uint32_t kOptCount = 16;

using RowPairFn = void (*)(const RowPair& job);

// The converter families. kPlain is the plain converter with the plain
// tables; the others are the fast converters, all giving the same bytes:
// kFastScalar is their plain twin (and the fallback without SIMD).
enum class Converter : uint32_t { kPlain, kFastScalar, kSse2, kAvx2 };

inline uint32_t packPixel(uint32_t b, uint32_t g, uint32_t r, uint32_t a, bool swap) {
  return swap ? r | g << 8 | b << 16 | a << 24 : b | g << 8 | r << 16 | a << 24;
}

inline void storePixel(uint8_t* at, uint32_t pixel) {
  std::memcpy(at, &pixel, 4);
}

// Converts pixels [from, to) of the job's rows one at a time with the given
// luma and grey tables: the plain converters, and the edges of the SIMD ones.
template <uint32_t kOpts>
inline void convertSpan(const RowPair& job, uint32_t from, uint32_t to, TableSet set) {
  constexpr bool kGrey = (kOpts & kOptGrey) != 0;
  constexpr bool kDoubleX = (kOpts & kOptDoubleX) != 0;
  constexpr bool kAlpha = (kOpts & kOptAlpha) != 0;
  constexpr bool kSwap = (kOpts & kOptSwap) != 0;
  constexpr size_t kStep = kDoubleX ? 8 : 4;
  const Tables& t = tables();
  for (int r = 0; r < 2 && job.luma[r] != nullptr; ++r) {
    const uint8_t* luma = job.luma[r];
    for (uint32_t i = from; i < to; ++i) {
      const size_t x = size_t{job.x0} + i;
      const uint8_t y = luma[x];
      uint32_t b, g, red;
      if constexpr (kGrey) {
        b = g = red = set.grey[y];
      } else {
        const uint8_t cb = job.cb[x / 2];
        const uint8_t cr = job.cr[x / 2];
        const int l = set.luma[y];
        b = clampByte(l + t.blueFromCb[cb]);
        g = clampByte(l + t.greenFromCb[cb] + t.greenFromCr[cr]);
        red = clampByte(l + t.redFromCr[cr]);
      }
      const uint32_t a = kAlpha ? job.alpha[r][x] : 0;
      const uint32_t pixel = packPixel(b, g, red, a, kSwap);
      for (int d = 0; d < 2 && job.dst[r][d] != nullptr; ++d) {
        uint8_t* out = job.dst[r][d] + kStep * i;
        storePixel(out, pixel);
        if constexpr (kDoubleX) storePixel(out + 4, pixel);
      }
    }
  }
}

// The table of a family, kOptCount entries indexed by the options; null when
// the family is not built for this processor architecture.
const RowPairFn* plainRowPairs();
const RowPairFn* fastScalarRowPairs();
const RowPairFn* sse2RowPairs();
const RowPairFn* avx2RowPairs();

using RowPairTable = std::array<RowPairFn, kOptCount>;

// A table of Fn<0>::run .. Fn<kOptCount - 1>::run.
template <template <uint32_t> class Fn, uint32_t... kOpts>
constexpr RowPairTable makeRowPairTable(std::integer_sequence<uint32_t, kOpts...>) {
  return {&Fn<kOpts>::run...};
}
template <template <uint32_t> class Fn>
constexpr RowPairTable makeRowPairTable() {
  return makeRowPairTable<Fn>(std::make_integer_sequence<uint32_t, kOptCount>{});
}

}  // namespace qov::yuv
