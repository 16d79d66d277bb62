/*
 * Holds the scalar block kernels and picks at run time the table of kernel pointers to call
 * through. The tables are constants, so a returned pointer or reference stays valid.
 * zelkBlockKernels looks up one set; zelkBlockKernelsFor tries the sets through it and remembers
 * the winner.
 */
#include "zelk/zelk_block_kernels.h"

#include <initializer_list>

namespace qov::zelk {

namespace {

void putPlain(uint8_t* dst, uint32_t pitch, const int32_t t[64]) {
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 8; ++c)
      dst[r * pitch + c] = static_cast<uint8_t>(t[8 * r + c]);
}

void addPlain(uint8_t* dst, uint32_t pitch, const uint8_t* src, uint32_t srcPitch,
              const int32_t t[64]) {
  // The int sum wraps, without clamping: 250 + 10 stores 4.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 8; ++c)
      dst[r * pitch + c] = static_cast<uint8_t>(src[r * srcPitch + c] + t[8 * r + c]);
}

void patternPlain(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]) {
  // Bit 0 is the leftmost pixel: 0x03 gives c1 to pixels 0 and 1.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t x = 0; x < 8; ++x)
      dst[r * pitch + x] = rows[r] >> x & 1 ? c1 : c0;
}

void scalePlain(uint8_t* dst, uint32_t pitch, const uint8_t block[64]) {
  // Halving both indices doubles each pixel: row 5, column 9 reads block[20].
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      dst[r * pitch + c] = block[(r / 2) * 8 + c / 2];
}

constexpr ZelkBlockKernels kPlain{zelkIdct, putPlain, addPlain, patternPlain, scalePlain};
#if defined(__x86_64__)
constexpr ZelkBlockKernels kSse2{zelkIdctSse2, zelkPutSse2, zelkAddSse2, zelkPatternSse2,
                                 zelkScaleSse2};
constexpr ZelkBlockKernels kAvx2{zelkIdctAvx2, zelkPutSse2, zelkAddSse2, zelkPatternAvx2,
                                 zelkScaleSse2};
#endif

}  // namespace

const ZelkBlockKernels* zelkBlockKernels(ZelkKernelSet set) {
  switch (set) {
    case ZelkKernelSet::kPlain:
      return &kPlain;
#if defined(__x86_64__)
    case ZelkKernelSet::kSse2:
      return &kSse2;
    case ZelkKernelSet::kAvx2:
      // Null here makes zelkBlockKernelsFor move on to SSE2.
      return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#else
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

const ZelkBlockKernels& zelkBlockKernelsFor(bool plain) {
  // Initialised once, on the first call, even from several threads.
  static const ZelkBlockKernels* const fastest = [] {
    for (ZelkKernelSet s : {ZelkKernelSet::kAvx2, ZelkKernelSet::kSse2})
      if (const ZelkBlockKernels* k = zelkBlockKernels(s)) return k;
    // Reached where both lookups give null, as in builds other than x86-64.
    return &kPlain;
  }();
  return plain ? kPlain : *fastest;
}

}  // namespace qov::zelk
