// The pixel work of Zelk blocks, as one table of kernels chosen once per
// plane: the inverse transform and the store or add of its outputs,
// two-colour patterns and the doubling of a scaled block to 16 x 16. Each fast kernel writes
// exactly the bytes of its plain twin. Copies and fills of 8 x 8 blocks have no fast twin: 8-pixel
// rows are single 64-bit moves in the plain code already, which vector
// registers do not beat.
#pragma once

#include <cstdint>

#include "zelk/zelk_idct.h"

namespace qov::zelk {

struct ZelkBlockKernels {
  ZelkIdctFn idct;
  // The low 8 bits of the transform's outputs `t` as the 8 x 8 block at
  // `dst` (rows `pitch` apart).
  void (*put)(uint8_t* dst, uint32_t pitch, const int32_t t[64]);
  // The block at `dst` = the prediction at `src` (rows `srcPitch` apart) +
  // the outputs `t`, modulo 256.
  void (*add)(uint8_t* dst, uint32_t pitch, const uint8_t* src, uint32_t srcPitch,
              const int32_t t[64]);
  // Row r of the 8 x 8 block at `dst` (rows `pitch` apart) from bits 0-7 of
  // rows[r]: c1 where a bit is set, else c0.
  void (*pattern)(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]);
  // Each pixel of the 8 x 8 `block` (rows 8 apart) as a 2 x 2 square of the
  // 16 x 16 pixels at `dst`.
  void (*scale)(uint8_t* dst, uint32_t pitch, const uint8_t block[64]);
};

// kAvx2 is the SSE2 set with the AVX2 transform and patterns. Doubling
// stores 16-pixel rows, and the transform's store and add 8-pixel rows, one
// row a store in any width: those keep their SSE2 kernels.
enum class ZelkKernelSet { kPlain, kSse2, kAvx2 };

// The kernels of `set`, or nullptr when this build or processor has none.
const ZelkBlockKernels* zelkBlockKernels(ZelkKernelSet set);
// The kernels the decoder uses: the plain ones when `plain` (the flag that
// turns the fast colour converters off), else the fastest there are.
const ZelkBlockKernels& zelkBlockKernelsFor(bool plain);

// The SSE2 twins (x86-64 only).
void zelkPutSse2(uint8_t* dst, uint32_t pitch, const int32_t t[64]);
void zelkAddSse2(uint8_t* dst, uint32_t pitch, const uint8_t* src, uint32_t srcPitch,
                 const int32_t t[64]);
void zelkPatternSse2(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]);
void zelkScaleSse2(uint8_t* dst, uint32_t pitch, const uint8_t block[64]);
// The AVX2 twins (x86-64 processors that have it).
void zelkPatternAvx2(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]);

}  // namespace qov::zelk
