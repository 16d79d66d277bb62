// The inverse transform with SSE2, four columns or rows at a time in 32-bit
// lanes; byte-exact twin of the plain one. Its column shortcut needs no
// branch here: a column whose rows 1-7 are 0 goes through the eight-point
// step unchanged (every result is s0), so all columns take the step.
#include "zelk/zelk_idct.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "zelk/zelk_idct_step.h"

namespace qov::zelk {

namespace {

// Low 32 bits of the lane products (wrapping, as the plain transform's).
inline __m128i mullo(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct Sse2Ops {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  static __m128i mulShift(int32_t k, __m128i x) {
    return _mm_srai_epi32(mullo(_mm_set1_epi32(k), x), 11);
  }
};

inline void step(const __m128i s[8], __m128i d[8]) {
  zelkIdctStep<Sse2Ops>(s, d);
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
