// The conversion tables of the YUV blits, built once per process.
#pragma once

#include <cstdint>

namespace qov::yuv {

// Every entry is an exact integer: divisions truncate toward zero. The
// chroma terms never exceed 258 in size and the luma entries lie in -18..278,
// so every sum of a luma entry and its chroma terms fits in 16 bits, which the
// SIMD converters rely on for their saturating clamp.
struct Tables {
  int16_t blueFromCb[256];   // 66120 (c - 128) / 32768
  int16_t redFromCr[256];    // 52291 (c - 128) / 32768
  int16_t greenFromCb[256];  // 12827 (128 - c) / 32768
  int16_t greenFromCr[256];  // 26656 (128 - c) / 32768
  int16_t lumaFast[256];     // 19077 max(y - 16, 0) / 16384
  int16_t lumaPlain[256];    // (38146 y - 593953) / 32768
  uint8_t greyFast[256];     // clamp(lumaFast)
  uint8_t greyPlain[256];    // 0 to 16, 38329 (y - 16) / 32768 to 234, 255 from 235
};

// The luma and grey tables of one converter set.
struct TableSet {
  const int16_t* luma;
  const uint8_t* grey;
};

// The process's tables, built on the first call (safe when threads race).
const Tables& tables();

inline TableSet fastTableSet() {
  return {tables().lumaFast, tables().greyFast};
}
inline TableSet plainTableSet() {
  return {tables().lumaPlain, tables().greyPlain};
}

inline uint8_t clampByte(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace qov::yuv
