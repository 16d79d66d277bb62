// The inverse transform with SSE2, four columns or rows at a time in 32-bit
// lanes; byte-exact twin of the plain one. Its column shortcut needs no
// branch here: a column whose rows 1-7 are 0 goes through the eight-point
// step unchanged (every result is s0), so all columns take the step.
#include "zelk/zelk_idct.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace qov::zelk {

namespace {

// Low 32 bits of the lane products (wrapping, as the plain transform's).
inline __m128i mullo(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline __m128i mulShift(int32_t k, __m128i x) {
  return _mm_srai_epi32(mullo(_mm_set1_epi32(k), x), 11);
}

inline void step(const __m128i s[8], __m128i d[8]) {
  const __m128i a0 = _mm_add_epi32(s[0], s[4]), a1 = _mm_sub_epi32(s[0], s[4]);
  const __m128i a2 = _mm_add_epi32(s[2], s[6]);
  const __m128i a3 = mulShift(2896, _mm_sub_epi32(s[2], s[6]));
  const __m128i a4 = _mm_add_epi32(s[5], s[3]), a5 = _mm_sub_epi32(s[5], s[3]);
  const __m128i a6 = _mm_add_epi32(s[1], s[7]), a7 = _mm_sub_epi32(s[1], s[7]);
  const __m128i b0 = _mm_add_epi32(a4, a6);
  const __m128i b1 = mulShift(3784, _mm_add_epi32(a5, a7));
  const __m128i b2 = _mm_add_epi32(_mm_sub_epi32(mulShift(-5352, a5), b0), b1);
  const __m128i b3 = _mm_sub_epi32(mulShift(2896, _mm_sub_epi32(a6, a4)), b2);
  const __m128i b4 = _mm_sub_epi32(_mm_add_epi32(mulShift(2217, a7), b3), b1);
  const __m128i p = _mm_add_epi32(a0, a2), m = _mm_sub_epi32(a0, a2);
  const __m128i q = _mm_sub_epi32(_mm_add_epi32(a1, a3), a2);
  const __m128i r = _mm_add_epi32(_mm_sub_epi32(a1, a3), a2);
  d[0] = _mm_add_epi32(p, b0);
  d[1] = _mm_add_epi32(q, b2);
  d[2] = _mm_add_epi32(r, b3);
  d[3] = _mm_sub_epi32(m, b4);
  d[4] = _mm_add_epi32(m, b4);
  d[5] = _mm_sub_epi32(r, b3);
  d[6] = _mm_sub_epi32(q, b2);
  d[7] = _mm_sub_epi32(p, b0);
}

inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

void zelkIdctSse2(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]) {
  // cols[half][row]: columns 4 x half .. 4 x half + 3 of one row.
  __m128i cols[2][8];
  for (int half = 0; half < 2; ++half) {
    __m128i s[8];
    for (int r = 0; r < 8; ++r) {
      const __m128i c16 =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coeffs + 8 * r + 4 * half));
      const __m128i c32 = _mm_srai_epi32(_mm_unpacklo_epi16(c16, c16), 16);
      const __m128i qv =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r + 4 * half));
      s[r] = _mm_srai_epi32(mullo(c32, qv), 11);
    }
    step(s, cols[half]);
  }
  // Rows: transpose so that lanes run over rows and registers over columns.
  for (int quarter = 0; quarter < 2; ++quarter) {
    __m128i s[8];
    for (int half = 0; half < 2; ++half) {
      __m128i r0 = cols[half][4 * quarter], r1 = cols[half][4 * quarter + 1];
      __m128i r2 = cols[half][4 * quarter + 2], r3 = cols[half][4 * quarter + 3];
      transpose4(r0, r1, r2, r3);
      s[4 * half] = r0;
      s[4 * half + 1] = r1;
      s[4 * half + 2] = r2;
      s[4 * half + 3] = r3;
    }
    __m128i d[8];
    step(s, d);
    const __m128i round = _mm_set1_epi32(127);
    for (int k = 0; k < 8; ++k)
      d[k] = _mm_srai_epi32(_mm_add_epi32(d[k], round), 8);
    // d[k] holds output column k of rows 4 x quarter .. + 3: back to rows.
    for (int half = 0; half < 2; ++half) {
      __m128i r0 = d[4 * half], r1 = d[4 * half + 1], r2 = d[4 * half + 2], r3 = d[4 * half + 3];
      transpose4(r0, r1, r2, r3);
      int32_t* o = out + 8 * (4 * quarter) + 4 * half;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), r0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), r1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), r2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), r3);
    }
  }
}

}  // namespace qov::zelk
#endif

// The same with AVX2: eight columns or rows a time, one register per row of
// the block; the rows' pass between two 8 x 8 transposes.
#if defined(__x86_64__)
#include <immintrin.h>

namespace qov::zelk {

namespace {

#define QOV_AVX2 __attribute__((target("avx2")))

QOV_AVX2 inline __m256i mulShift8(int32_t k, __m256i x) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k), x), 11);
}

QOV_AVX2 inline void step8(const __m256i s[8], __m256i d[8]) {
  const __m256i a0 = _mm256_add_epi32(s[0], s[4]), a1 = _mm256_sub_epi32(s[0], s[4]);
  const __m256i a2 = _mm256_add_epi32(s[2], s[6]);
  const __m256i a3 = mulShift8(2896, _mm256_sub_epi32(s[2], s[6]));
  const __m256i a4 = _mm256_add_epi32(s[5], s[3]), a5 = _mm256_sub_epi32(s[5], s[3]);
  const __m256i a6 = _mm256_add_epi32(s[1], s[7]), a7 = _mm256_sub_epi32(s[1], s[7]);
  const __m256i b0 = _mm256_add_epi32(a4, a6);
  const __m256i b1 = mulShift8(3784, _mm256_add_epi32(a5, a7));
  const __m256i b2 = _mm256_add_epi32(_mm256_sub_epi32(mulShift8(-5352, a5), b0), b1);
  const __m256i b3 = _mm256_sub_epi32(mulShift8(2896, _mm256_sub_epi32(a6, a4)), b2);
  const __m256i b4 = _mm256_sub_epi32(_mm256_add_epi32(mulShift8(2217, a7), b3), b1);
  const __m256i p = _mm256_add_epi32(a0, a2), m = _mm256_sub_epi32(a0, a2);
  const __m256i q = _mm256_sub_epi32(_mm256_add_epi32(a1, a3), a2);
  const __m256i r = _mm256_add_epi32(_mm256_sub_epi32(a1, a3), a2);
  d[0] = _mm256_add_epi32(p, b0);
  d[1] = _mm256_add_epi32(q, b2);
  d[2] = _mm256_add_epi32(r, b3);
  d[3] = _mm256_sub_epi32(m, b4);
  d[4] = _mm256_add_epi32(m, b4);
  d[5] = _mm256_sub_epi32(r, b3);
  d[6] = _mm256_sub_epi32(q, b2);
  d[7] = _mm256_sub_epi32(p, b0);
}

QOV_AVX2 inline void transpose8(__m256i v[8]) {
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

QOV_AVX2 void zelkIdctAvx2(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]) {
  __m256i s[8], d[8];
  for (int r = 0; r < 8; ++r) {
    const __m256i c =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8 * r)));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant + 8 * r));
    s[r] = _mm256_srai_epi32(_mm256_mullo_epi32(c, q), 11);
  }
  step8(s, d);
  // d[r] is row r of the column results; transposed, register k holds
  // column k over the rows.
  transpose8(d);
  step8(d, s);
  const __m256i round = _mm256_set1_epi32(127);
  for (int k = 0; k < 8; ++k)
    s[k] = _mm256_srai_epi32(_mm256_add_epi32(s[k], round), 8);
  transpose8(s);
  for (int r = 0; r < 8; ++r)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), s[r]);
}

}  // namespace qov::zelk
#endif
