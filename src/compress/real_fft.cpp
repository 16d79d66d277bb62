// Both transforms rest on one complex FFT of n/2 points over the interleaved
// (even, odd) pairs of the real array: radix-4 decimation in frequency, a
// radix-2 stage when log2(n/2) is odd, then a bit-reversal permutation.
// On x86-64 the stages, the real split step and the bit reversal run SSE2
// kernels, and the wider radix-4 stages AVX2/FMA ones when the processor has
// them; the plain C++ twins serve elsewhere and in the tests.
//
// Tables, in the caller's `w`:
// - rotation (nw floats): (cos, sin) of pi k / nw for k < nw / 2, the
//   twiddles of a complex FFT of 2 nw points; a smaller FFT steps through it.
// - cosine (nc floats, after the rotation table): (cos, sin) / 2 of
//   pi j / (2 nc) for j < nc / 2. The cosine transform of size n reads entry
//   j nc / n (angle pi j / 2n); the real split step of size n reads entry
//   4 k nc / n (angle 2 pi k / n), so a table built by either serves both.
#include "compress/real_fft.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qov::compress {
namespace {

// Set by RealFFTSetKernels.
std::atomic<RealFFTKernels> gKernels{RealFFTKernels::kBest};

bool plainKernels() {
  return gKernels.load(std::memory_order_relaxed) == RealFFTKernels::kPlain;
}

#if defined(__x86_64__)
bool avx2Kernels() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available && gKernels.load(std::memory_order_relaxed) == RealFFTKernels::kBest;
}
#endif

constexpr long double kPi = std::numbers::pi_v<long double>;
// cos(pi/4) / 2: the half twiddle of the split step's middle bin.
constexpr float kHalfSqrtHalf = 0.35355339059327376f;
constexpr float kSqrtHalf = 0.70710678118654752f;

void buildRotation(int nw, int* ip, float* w) {
  ip[0] = nw;
  ip[1] = 1;  // the cosine table moved with nw: make the next call rebuild it
  for (int k = 0; k < nw / 2; ++k) {
    const long double angle = kPi * k / nw;
    w[2 * k] = static_cast<float>(std::cos(angle));
    w[2 * k + 1] = static_cast<float>(std::sin(angle));
  }
}

void buildCosine(int nc, int* ip, float* w) {
  ip[1] = nc;
  float* c = w + ip[0];
  for (int j = 0; j < nc / 2; ++j) {
    const long double angle = kPi * j / (2.0L * nc);
    c[2 * j] = static_cast<float>(std::cos(angle) / 2);
    c[2 * j + 1] = static_cast<float>(std::sin(angle) / 2);
  }
}

// One 64-bit move each way.
inline void swapComplex(float* x, float* y) {
  uint64_t u, v;
  std::memcpy(&u, x, 8);
  std::memcpy(&v, y, 8);
  std::memcpy(x, &v, 8);
  std::memcpy(y, &u, 8);
}

// Fills scratch with the h-bit reversals, h = log2(points) / 2, and returns
// their count r = 2^h.
int reversalTable(int points, int* scratch) {
  int m = 0;
  while ((1 << m) < points)
    ++m;
  const int h = m / 2;
  const int r = 1 << h;
  for (int k = 0; k < r; ++k) {
    int v = 0;
    for (int bit = 0; bit < h; ++bit)
      v |= ((k >> bit) & 1) << (h - 1 - bit);
    scratch[k] = v;
  }
  return r;
}

// Swaps every complex element with the one at its bit-reversed index. With
// points = 2^m, an index is a high part A and a low part of h = m/2 bits each
// (and a middle bit between them when m is odd). Writing the low part as
// rev(B), the index (A, mid, rev(B)) reverses to (B, mid, rev(A)): the pairs
// with A < B are every swap, once each, with no test. The h-bit reversals, at
// most sqrt(points) of them, go into the scratch part of ip.
void bitReverse(float* a, int points, int* scratch) {
  const int r = reversalTable(points, scratch);
  const int mids = points / (r * r);
  const int high = r * mids;
  for (int hiA = 0; hiA < r; ++hiA) {
    for (int hiB = hiA + 1; hiB < r; ++hiB) {
      for (int mid = 0; mid < mids * r; mid += r) {
        swapComplex(a + 2 * (hiA * high + mid + scratch[hiB]),
                    a + 2 * (hiB * high + mid + scratch[hiA]));
      }
    }
  }
}

#if defined(__SSE2__)
// Two complex values per register: (re0, im0, re1, im1).
inline __m128 complexMul(__m128 x, __m128 w) {
  const __m128 signs = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(x, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), signs));
}

// Times +i (kPositive) or -i.
template <bool kPositive>
inline __m128 rotateQuarter(__m128 x) {
  const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 signs = kPositive ? _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN))
                                 : _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  return _mm_xor_ps(swapped, signs);
}

// Radix-4 stages with at least two butterflies per group, two at a time.
template <bool kPositive>
void radix4StageSimd(float* a, int points, int span, const float* rot, int stride) {
  const int q = span / 4;
  const __m128 conj =
      _mm_castsi128_ps(_mm_set_epi32(kPositive ? 0 : INT32_MIN, 0, kPositive ? 0 : INT32_MIN, 0));
  for (int j = 0; j < q; j += 2) {
    __m128 w1 =
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(rot + 2 * j * stride));
    w1 = _mm_loadh_pi(w1, reinterpret_cast<const __m64*>(rot + 2 * (j + 1) * stride));
    w1 = _mm_xor_ps(w1, conj);
    const __m128 w2 = complexMul(w1, w1);
    const __m128 w3 = complexMul(w2, w1);
    for (int base = j; base < points; base += span) {
      float* x0 = a + 2 * base;
      float* x1 = x0 + 2 * q;
      float* x2 = x1 + 2 * q;
      float* x3 = x2 + 2 * q;
      const __m128 a0 = _mm_loadu_ps(x0), a1 = _mm_loadu_ps(x1);
      const __m128 a2 = _mm_loadu_ps(x2), a3 = _mm_loadu_ps(x3);
      const __m128 t0 = _mm_add_ps(a0, a2), t1 = _mm_sub_ps(a0, a2);
      const __m128 t2 = _mm_add_ps(a1, a3);
      const __m128 t3 = rotateQuarter<kPositive>(_mm_sub_ps(a1, a3));
      _mm_storeu_ps(x0, _mm_add_ps(t0, t2));
      _mm_storeu_ps(x1, complexMul(_mm_sub_ps(t0, t2), w2));
      _mm_storeu_ps(x2, complexMul(_mm_add_ps(t1, t3), w1));
      _mm_storeu_ps(x3, complexMul(_mm_sub_ps(t1, t3), w3));
    }
  }
}

// The last radix-4 stage: groups of 4 values, all twiddles 1.
template <bool kPositive>
void radix4LastSimd(float* a, int points) {
  for (int i = 0; i < 2 * points; i += 8) {
    const __m128 lo = _mm_loadu_ps(a + i), hi = _mm_loadu_ps(a + i + 4);
    const __m128 sum = _mm_add_ps(lo, hi);                  // (t0, t2)
    const __m128 diff = _mm_sub_ps(lo, hi);                 // (t1, x1 - x3)
    const __m128 rotated = rotateQuarter<kPositive>(diff);  // high half is t3
    const __m128 p = _mm_movelh_ps(sum, diff);              // (t0, t1)
    const __m128 r = _mm_movehl_ps(rotated, sum);           // (t2, t3)
    const __m128 plus = _mm_add_ps(p, r), minus = _mm_sub_ps(p, r);
    _mm_storeu_ps(a + i, _mm_movelh_ps(plus, minus));
    _mm_storeu_ps(a + i + 4, _mm_movehl_ps(minus, plus));
  }
}

void radix2LastSimd(float* a, int points) {
  for (int i = 0; i < 2 * points; i += 4) {
    const __m128 x = _mm_loadu_ps(a + i);
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 0, 3, 2));
    _mm_storeu_ps(a + i, _mm_movelh_ps(_mm_add_ps(x, swapped), _mm_sub_ps(x, swapped)));
  }
}

// The bit reversal by 2 x 2 blocks: with A and B below r/2, the values at
// (A, L), (A, L+1), (A + r/2, L), (A + r/2, L+1), L = rev(B), that is i, i+1,
// i + N/2 and i + N/2 + 1, go to j, j + N/2, j + 1 and j + N/2 + 1 with j
// the reversal of i. Each block is a transposed copy of its partner, or of
// itself when A = B.
void bitReverseSimd(float* a, int points, int* scratch) {
  const int r = reversalTable(points, scratch);
  const int mids = points / (r * r);
  const int high = r * mids;
  const int half = points / 2;
  for (int hiA = 0; hiA < r / 2; ++hiA) {
    for (int mid = 0; mid < mids * r; mid += r) {
      const int i = hiA * high + mid + scratch[hiA];
      float* x = a + 2 * i;
      const __m128 p = _mm_loadu_ps(x), q = _mm_loadu_ps(x + points);
      _mm_storeu_ps(x, _mm_movelh_ps(p, q));
      _mm_storeu_ps(x + points, _mm_movehl_ps(q, p));
    }
    for (int hiB = hiA + 1; hiB < r / 2; ++hiB) {
      for (int mid = 0; mid < mids * r; mid += r) {
        float* x = a + 2 * (hiA * high + mid + scratch[hiB]);
        float* y = a + 2 * (hiB * high + mid + scratch[hiA]);
        const __m128 p = _mm_loadu_ps(x), q = _mm_loadu_ps(x + 2 * half);
        const __m128 u = _mm_loadu_ps(y), v = _mm_loadu_ps(y + 2 * half);
        _mm_storeu_ps(y, _mm_movelh_ps(p, q));
        _mm_storeu_ps(y + 2 * half, _mm_movehl_ps(q, p));
        _mm_storeu_ps(x, _mm_movelh_ps(u, v));
        _mm_storeu_ps(x + 2 * half, _mm_movehl_ps(v, u));
      }
    }
  }
}

#if defined(__x86_64__)
// Four complex values per register.
__attribute__((target("avx2,fma"))) inline __m256 complexMulAvx2(__m256 x, __m256 w) {
  const __m256 swapped = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_fmaddsub_ps(x, _mm256_moveldup_ps(w),
                            _mm256_mul_ps(swapped, _mm256_movehdup_ps(w)));
}

// The radix-4 stages with at least four butterflies per group, four at a
// time; the same arithmetic as radix4StageSimd.
template <bool kPositive>
__attribute__((target("avx2,fma"))) void radix4StageAvx2(float* a, int points, int span,
                                                         const float* rot, int stride) {
  const int q = span / 4;
  const __m256 conj = _mm256_castsi256_ps(
      _mm256_set_epi32(kPositive ? 0 : INT32_MIN, 0, kPositive ? 0 : INT32_MIN, 0,
                       kPositive ? 0 : INT32_MIN, 0, kPositive ? 0 : INT32_MIN, 0));
  const __m256 quarter = kPositive ? _mm256_castsi256_ps(_mm256_set_epi32(
                                         0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN))
                                   : _mm256_castsi256_ps(_mm256_set_epi32(
                                         INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
  for (int j = 0; j < q; j += 4) {
    __m128 lo =
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(rot + 2 * j * stride));
    lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(rot + 2 * (j + 1) * stride));
    __m128 hi =
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(rot + 2 * (j + 2) * stride));
    hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(rot + 2 * (j + 3) * stride));
    const __m256 w1 = _mm256_xor_ps(_mm256_set_m128(hi, lo), conj);
    const __m256 w2 = complexMulAvx2(w1, w1);
    const __m256 w3 = complexMulAvx2(w2, w1);
    for (int base = j; base < points; base += span) {
      float* x0 = a + 2 * base;
      float* x1 = x0 + 2 * q;
      float* x2 = x1 + 2 * q;
      float* x3 = x2 + 2 * q;
      const __m256 a0 = _mm256_loadu_ps(x0), a1 = _mm256_loadu_ps(x1);
      const __m256 a2 = _mm256_loadu_ps(x2), a3 = _mm256_loadu_ps(x3);
      const __m256 t0 = _mm256_add_ps(a0, a2), t1 = _mm256_sub_ps(a0, a2);
      const __m256 t2 = _mm256_add_ps(a1, a3);
      const __m256 d = _mm256_sub_ps(a1, a3);
      const __m256 t3 = _mm256_xor_ps(_mm256_permute_ps(d, _MM_SHUFFLE(2, 3, 0, 1)), quarter);
      _mm256_storeu_ps(x0, _mm256_add_ps(t0, t2));
      _mm256_storeu_ps(x1, complexMulAvx2(_mm256_sub_ps(t0, t2), w2));
      _mm256_storeu_ps(x2, complexMulAvx2(_mm256_add_ps(t1, t3), w1));
      _mm256_storeu_ps(x3, complexMulAvx2(_mm256_sub_ps(t1, t3), w3));
    }
  }
}
#endif
#endif

// Complex FFT of `points` interleaved values, unnormalised. kPositive takes
// the exponent +2 pi i jk / points, otherwise -2 pi i jk / points.
// `rot` holds (cos, sin) of 2 pi k / tablePoints for k < tablePoints / 4.
template <bool kPositive>
void complexFFT(float* a, int points, const float* rot, int tablePoints, int* scratch) {
  int span = points;
#if defined(__SSE2__)
  if (!plainKernels()) {
#if defined(__x86_64__)
    if (avx2Kernels()) {
      for (; span >= 16; span /= 4) {
        radix4StageAvx2<kPositive>(a, points, span, rot, tablePoints / span);
      }
    }
#endif
    for (; span >= 8; span /= 4)
      radix4StageSimd<kPositive>(a, points, span, rot, tablePoints / span);
    if (span == 4) {
      radix4LastSimd<kPositive>(a, points);
    } else if (span == 2) {
      radix2LastSimd(a, points);
    }
    bitReverseSimd(a, points, scratch);
    return;
  }
#endif
  for (; span >= 4; span /= 4) {
    const int q = span / 4;
    const int stride = tablePoints / span;
    for (int j = 0; j < q; ++j) {
      const float c1 = rot[2 * j * stride];
      const float s1 = kPositive ? rot[2 * j * stride + 1] : -rot[2 * j * stride + 1];
      const float c2 = c1 * c1 - s1 * s1;
      const float s2 = 2 * c1 * s1;
      const float c3 = c2 * c1 - s2 * s1;
      const float s3 = c2 * s1 + s2 * c1;
      for (int base = j; base < points; base += span) {
        float* x0 = a + 2 * base;
        float* x1 = x0 + 2 * q;
        float* x2 = x1 + 2 * q;
        float* x3 = x2 + 2 * q;
        const float t0r = x0[0] + x2[0], t0i = x0[1] + x2[1];
        const float t1r = x0[0] - x2[0], t1i = x0[1] - x2[1];
        const float t2r = x1[0] + x3[0], t2i = x1[1] + x3[1];
        // (x1 - x3) times +i or -i.
        const float dr = x1[0] - x3[0], di = x1[1] - x3[1];
        const float t3r = kPositive ? -di : di;
        const float t3i = kPositive ? dr : -dr;
        x0[0] = t0r + t2r;
        x0[1] = t0i + t2i;
        const float ur = t0r - t2r, ui = t0i - t2i;
        x1[0] = ur * c2 - ui * s2;
        x1[1] = ur * s2 + ui * c2;
        const float vr = t1r + t3r, vi = t1i + t3i;
        x2[0] = vr * c1 - vi * s1;
        x2[1] = vr * s1 + vi * c1;
        const float yr = t1r - t3r, yi = t1i - t3i;
        x3[0] = yr * c3 - yi * s3;
        x3[1] = yr * s3 + yi * c3;
      }
    }
  }
  if (span == 2) {
    for (int i = 0; i < 2 * points; i += 4) {
      const float ur = a[i], ui = a[i + 1];
      a[i] = ur + a[i + 2];
      a[i + 1] = ui + a[i + 3];
      a[i + 2] = ur - a[i + 2];
      a[i + 3] = ui - a[i + 3];
    }
  }
  bitReverse(a, points, scratch);
}

// The split step turns the FFT Z of the (even, odd) pairs into the spectrum X
// of the n real values, bins k and N - k at once (N = n/2, W = e^(2 pi i k/n)):
// X(k) = E + W O and X(N - k) = conj(E - W O), with E = (Z(k) + conj Z(N-k))/2
// and O = -i (Z(k) - conj Z(N-k)) / 2. (hc, hs) is W / 2.
inline void splitForward(float* a, int k, int m, float hc, float hs) {
  const float xr = a[2 * k], xi = a[2 * k + 1];
  const float yr = a[2 * m], yi = a[2 * m + 1];
  const float er = 0.5f * (xr + yr), ei = 0.5f * (xi - yi);
  const float dr = xr - yr, di = xi + yi;
  const float pr = hc * di + hs * dr, pi = hs * di - hc * dr;
  a[2 * k] = er + pr;
  a[2 * k + 1] = ei + pi;
  a[2 * m] = er - pr;
  a[2 * m + 1] = pi - ei;
}

// The inverse of splitForward (up to the factor 2 of the backward transform):
// Y(k) = E + D and Y(N - k) = conj(E - D), with E = (X(k) + conj X(N-k)) / 2
// and D = i conj(W) (X(k) - conj X(N-k)) / 2.
inline void splitBackward(float* a, int k, int m, float hc, float hs) {
  const float xr = a[2 * k], xi = a[2 * k + 1];
  const float yr = a[2 * m], yi = a[2 * m + 1];
  const float er = 0.5f * (xr + yr), ei = 0.5f * (xi - yi);
  const float dr = xr - yr, di = xi + yi;
  const float pr = hs * dr - hc * di, pi = hc * dr + hs * di;
  a[2 * k] = er + pr;
  a[2 * k + 1] = ei + pi;
  a[2 * m] = er - pr;
  a[2 * m + 1] = pi - ei;
}

#if defined(__SSE2__)
// splitForward or splitBackward on bins low and low + 1, paired with
// high and high - 1; w holds their half twiddles.
template <bool kForward>
inline void splitTwoSimd(float* a, int low, int high, __m128 w) {
  const __m128 conjugate = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
  const __m128 x = _mm_loadu_ps(a + 2 * low);
  __m128 y = _mm_loadu_ps(a + 2 * (high - 1));
  y = _mm_xor_ps(_mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 0, 3, 2)), conjugate);  // conj, high first
  const __m128 e = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(x, y));
  const __m128 d = _mm_sub_ps(x, y);
  const __m128 p = kForward ? complexMul(rotateQuarter<false>(d), w)
                            : rotateQuarter<true>(complexMul(d, _mm_xor_ps(w, conjugate)));
  _mm_storeu_ps(a + 2 * low, _mm_add_ps(e, p));
  const __m128 m = _mm_xor_ps(_mm_sub_ps(e, p), conjugate);
  _mm_storeu_ps(a + 2 * (high - 1), _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
}
#endif

template <bool kForward>
inline void splitFour(float* a, int points, int k, float hc, float hs) {
  if (kForward) {
    splitForward(a, k, points - k, hc, hs);
    splitForward(a, points / 2 - k, points / 2 + k, hs, hc);
  } else {
    splitBackward(a, k, points - k, hc, hs);
    splitBackward(a, points / 2 - k, points / 2 + k, hs, hc);
  }
}

// Bins 1 to N - 1 (bin N/2 stays as it is). The twiddle of bin N/2 - k is
// i conj(W), so one table entry serves four bins.
template <bool kForward>
void splitStep(float* a, int n, const float* cosTable, int nc) {
  const int points = n / 2;
  const int stride = 4 * nc / n;
  int k = 1;
#if defined(__SSE2__)
  if (!plainKernels() && points >= 16) {
    splitFour<kForward>(a, points, 1, cosTable[2 * stride], cosTable[2 * stride + 1]);
    for (k = 2; k < points / 4; k += 2) {
      const __m128 lo =
          _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(cosTable + 2 * k * stride));
      const __m128 w =
          _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(cosTable + 2 * (k + 1) * stride));
      splitTwoSimd<kForward>(a, k, points - k, w);
      // Bins N/2 - k - 1 and N/2 - k take (sin, cos) of entries k + 1 and k.
      const __m128 swapped = _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 1, 2, 3));
      splitTwoSimd<kForward>(a, points / 2 - k - 1, points / 2 + k + 1, swapped);
    }
  }
#endif
  for (; k < points / 4; ++k) {
    splitFour<kForward>(a, points, k, cosTable[2 * k * stride], cosTable[2 * k * stride + 1]);
  }
  if (points >= 4) {
    if (kForward) {
      splitForward(a, points / 4, points - points / 4, kHalfSqrtHalf, kHalfSqrtHalf);
    } else {
      splitBackward(a, points / 4, points - points / 4, kHalfSqrtHalf, kHalfSqrtHalf);
    }
  }
}

void ensureRotation(int n, int* ip, float* w) {
  if (n > 4 * ip[0]) buildRotation(n / 4, ip, w);
}

void forwardReal(int n, float* a, int* ip, const float* w) {
  complexFFT<true>(a, n / 2, w, 2 * ip[0], ip + 2);
  if (n > 4) splitStep<true>(a, n, w + ip[0], ip[1]);
  const float sum = a[0] + a[1];
  a[1] = a[0] - a[1];
  a[0] = sum;
}

// Backward transform once bin 0 is in place: (a[0], a[1]) already hold
// (R(0) + R(n/2), R(0) - R(n/2)) times the caller's factor.
void backwardRealAfterBinZero(int n, float* a, int* ip, const float* w) {
  if (n > 4) splitStep<false>(a, n, w + ip[0], ip[1]);
  complexFFT<false>(a, n / 2, w, 2 * ip[0], ip + 2);
}

// b[j] = (a[j] (c - s) + a[n-j] (c + s)) / 2 and
// b[n-j] = (a[j] (c + s) - a[n-j] (c - s)) / 2 with (c, s) of pi j / 2n;
// b[0] = a[0], b[n/2] = a[n/2] cos(pi/4). It is its own transpose, so it is
// both the first step of the forward cosine transform and the last of the
// backward one.
void cosineRotation(int n, float* a, const int* ip, const float* w) {
  const float* c = w + ip[0];
  const int stride = ip[1] / n;
  for (int j = 1; j < n / 2; ++j) {
    const float hc = c[2 * j * stride], hs = c[2 * j * stride + 1];
    const float sum = a[j] + a[n - j], diff = a[j] - a[n - j];
    a[j] = hc * sum - hs * diff;
    a[n - j] = hc * diff + hs * sum;
  }
  a[n / 2] *= kSqrtHalf;
}

}  // namespace

void RealFFTSetKernels(RealFFTKernels kernels) {
  gKernels.store(kernels);
}

void RealDFT(int n, int direction, float* a, int* ip, float* w) {
  assert(n >= 4 && (n & (n - 1)) == 0);
  ensureRotation(n, ip, w);
  if (n > 4 * ip[1]) buildCosine(n / 4, ip, w);
  if (direction >= 0) {
    forwardReal(n, a, ip, w);
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    backwardRealAfterBinZero(n, a, ip, w);
  }
}

// The forward (direction >= 0) cosine transform is a rotation, a forward real
// DFT and an unfolding of its bins into the outputs:
// C[2m] = R(m) + I(m), C[2m-1] = R(m) - I(m), C[0] = R(0), C[n-1] = R(n/2). The backward one is its
// transpose: the matching fold, the backward real DFT without its halving of bin 0, then the same
// rotation.
void RealDCT(int n, int direction, float* a, int* ip, float* w) {
  assert(n >= 4 && (n & (n - 1)) == 0);
  ensureRotation(n, ip, w);
  if (n > ip[1]) buildCosine(n, ip, w);
  if (direction >= 0) {
    cosineRotation(n, a, ip, w);
    forwardReal(n, a, ip, w);
    const float last = a[1];
    for (int j = 2; j < n; j += 2) {
      const float r = a[j], i = a[j + 1];
      a[j - 1] = r - i;
      a[j] = r + i;
    }
    a[n - 1] = last;
  } else {
    const float first = a[0], last = a[n - 1];
    for (int j = n - 2; j >= 2; j -= 2) {
      const float even = a[j], odd = a[j - 1];
      a[j] = even + odd;
      a[j + 1] = even - odd;
    }
    // Bin 0 of the fold is (first, last); the backward DFT's first step
    // without its halving.
    a[0] = first + last;
    a[1] = first - last;
    backwardRealAfterBinZero(n, a, ip, w);
    cosineRotation(n, a, ip, w);
  }
}

}  // namespace qov::compress
