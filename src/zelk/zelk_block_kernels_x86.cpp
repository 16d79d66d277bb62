// The block kernels with SSE2 (part of x86-64): two 8-pixel rows or one
// doubled 16-pixel row per register.
#include "zelk/zelk_block_kernels.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace qov::zelk {

namespace {

// Rows r and r + 1 of the outputs' low bytes, in bytes 0-7 and 8-15: the
// masked values fit both packs unsaturated.
inline __m128i lowBytes(const int32_t* t, uint32_t r) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  auto load = [&](uint32_t at) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at)), mask);
  };
  const __m128i first = _mm_packs_epi32(load(8 * r), load(8 * r + 4));
  const __m128i second = _mm_packs_epi32(load(8 * r + 8), load(8 * r + 12));
  return _mm_packus_epi16(first, second);
}

inline void storeRows(uint8_t* dst, uint32_t pitch, uint32_t r, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch), _mm_unpackhi_epi64(v, v));
}

}  // namespace

void zelkPutSse2(uint8_t* dst, uint32_t pitch, const int32_t t[64]) {
  for (uint32_t r = 0; r < 8; r += 2)
    storeRows(dst, pitch, r, lowBytes(t, r));
}

void zelkAddSse2(uint8_t* dst, uint32_t pitch, const uint8_t* src, uint32_t srcPitch,
                 const int32_t t[64]) {
  for (uint32_t r = 0; r < 8; r += 2) {
    const __m128i p = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * srcPitch)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r + 1) * srcPitch)));
    storeRows(dst, pitch, r, _mm_add_epi8(p, lowBytes(t, r)));
  }
}

void zelkPatternSse2(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]) {
  // Byte x of each 8-byte half tests bit x of its row's pattern.
  const __m128i bits = _mm_set1_epi64x(0x8040201008040201);
  const __m128i first = _mm_set1_epi8(static_cast<char>(c0));
  const __m128i second = _mm_set1_epi8(static_cast<char>(c1));
  for (uint32_t r = 0; r < 8; r += 2) {
    // rows[r] in bytes 0-7, rows[r + 1] in bytes 8-15.
    __m128i p = _mm_cvtsi32_si128(rows[r] | rows[r + 1] << 8);
    p = _mm_unpacklo_epi8(p, p);
    p = _mm_unpacklo_epi16(p, p);
    p = _mm_unpacklo_epi32(p, p);
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(p, bits), bits);
    storeRows(dst, pitch, r,
              _mm_or_si128(_mm_and_si128(set, second), _mm_andnot_si128(set, first)));
  }
}

void zelkScaleSse2(uint8_t* dst, uint32_t pitch, const uint8_t block[64]) {
  for (uint32_t r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * r));
    const __m128i doubled = _mm_unpacklo_epi8(row, row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * r * pitch), doubled);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (2 * r + 1) * pitch), doubled);
  }
}

}  // namespace qov::zelk
#endif
