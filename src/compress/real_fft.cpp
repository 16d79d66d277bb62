// Both transforms rest on one complex FFT of n/2 points over the interleaved
// (even, odd) pairs of the real array: radix-4 decimation in frequency, a
// radix-2 stage when log2(n/2) is odd, then a bit-reversal permutation.
//
// Tables, in the caller's `w`:
// - rotation (nw floats): (cos, sin) of pi k / nw for k < nw / 2, the
//   twiddles of a complex FFT of 2 nw points; a smaller FFT steps through it.
// - cosine (nc floats, after the rotation table): (cos, sin) / 2 of
//   pi j / (2 nc) for j < nc / 2. The cosine transform of size n reads entry
//   j nc / n (angle pi j / 2n); the real split step of size n reads entry
//   4 k nc / n (angle 2 pi k / n), so a table built by either serves both.
#include "compress/real_fft.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace qov::compress {
namespace {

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

// Swaps every complex element with the one at its bit-reversed index.
void bitReverse(float* a, int points) {
  for (int i = 0, j = 0; i < points; ++i) {
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
    int bit = points >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

// Complex FFT of `points` interleaved values, unnormalised. kPositive takes
// the exponent +2 pi i jk / points, otherwise -2 pi i jk / points.
// `rot` holds (cos, sin) of 2 pi k / tablePoints for k < tablePoints / 4.
template <bool kPositive>
void complexFFT(float* a, int points, const float* rot, int tablePoints) {
  int span = points;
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
  bitReverse(a, points);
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

// Bins 1 to N - 1 (bin N/2 stays as it is). The twiddle of bin N/2 - k is
// i conj(W), so one table entry serves four bins.
template <bool kForward>
void splitStep(float* a, int n, const float* cosTable, int nc) {
  const int points = n / 2;
  const int stride = 4 * nc / n;
  for (int k = 1; k < points / 4; ++k) {
    const float hc = cosTable[2 * k * stride], hs = cosTable[2 * k * stride + 1];
    if (kForward) {
      splitForward(a, k, points - k, hc, hs);
      splitForward(a, points / 2 - k, points / 2 + k, hs, hc);
    } else {
      splitBackward(a, k, points - k, hc, hs);
      splitBackward(a, points / 2 - k, points / 2 + k, hs, hc);
    }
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

void forwardReal(int n, float* a, const int* ip, const float* w) {
  complexFFT<true>(a, n / 2, w, 2 * ip[0]);
  if (n > 4) splitStep<true>(a, n, w + ip[0], ip[1]);
  const float sum = a[0] + a[1];
  a[1] = a[0] - a[1];
  a[0] = sum;
}

// Backward transform once bin 0 is in place: (a[0], a[1]) already hold
// (R(0) + R(n/2), R(0) - R(n/2)) times the caller's factor.
void backwardRealAfterBinZero(int n, float* a, const int* ip, const float* w) {
  if (n > 4) splitStep<false>(a, n, w + ip[0], ip[1]);
  complexFFT<false>(a, n / 2, w, 2 * ip[0]);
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
