// The block kernels with AVX2: the inverse transform, eight columns or
// rows a time, one register per row of the block, the rows' pass between two
// 8 x 8 transposes; and patterns, four rows a register. Byte-exact twins of
// the plain ones. This file alone is built for AVX2 and runs only on
// processors that have it (zelk_block_kernels.cpp asks), so it includes
// only what has no out-of-line code to share.
#include "zelk/zelk_block_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "zelk/zelk_idct_step.h"

namespace qov::zelk {

namespace {

struct Avx2Ops {
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  static __m256i mulShift(int32_t k, __m256i x) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), x), 11);
  }
};

void transpose8(__m256i v[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    v[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

}  // namespace

void zelkIdctAvx2(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]) {
  // As in the SSE2 twin, columns without AC coefficients need no shortcut:
  // the step gives s0 in all their rows.
  __m256i s[8], d[8];
  for (int r = 0; r < 8; ++r) {
    const __m256i c =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r)));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + 8 * r));
    s[r] = _mm256_srai_epi32(_mm256_mullo_epi32(c, q), 11);
  }
  zelkIdctStep<Avx2Ops>(s, d);
  // d[r] is row r of the column results; transposed, register k holds
  // column k over the rows.
  transpose8(d);
  zelkIdctStep<Avx2Ops>(d, s);
  const __m256i round = _mm256_set1_epi32(127);
  for (int k = 0; k < 8; ++k)
    s[k] = _mm256_srai_epi32(_mm256_add_epi32(s[k], round), 8);
  transpose8(s);
  for (int r = 0; r < 8; ++r)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), s[r]);
}

void zelkPatternAvx2(uint8_t* dst, uint32_t pitch, uint8_t c0, uint8_t c1, const uint8_t rows[8]) {
  // Byte x of each 8-byte quarter tests bit x of its row's pattern.
  const __m256i bits = _mm256_set1_epi64x(0x8040201008040201);
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i first = _mm256_set1_epi8(static_cast<char>(c0));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(c1));
  uint64_t all;
  __builtin_memcpy(&all, rows, 8);
  for (uint32_t r = 0; r < 8; r += 4) {
    const auto four = static_cast<int32_t>(static_cast<uint32_t>(all >> (8 * r)));
    const __m256i p = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(p, bits), bits);
    const __m256i v = _mm256_blendv_epi8(first, second, set);
    const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
    for (uint32_t k = 0; k < 2; ++k) {
      const __m128i half = k == 0 ? low : high;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 2 * k) * pitch), half);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 2 * k + 1) * pitch),
                       _mm_unpackhi_epi64(half, half));
    }
  }
}

}  // namespace qov::zelk
#endif
