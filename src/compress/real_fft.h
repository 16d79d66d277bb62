// Real Fourier and cosine transforms of the sound codec, in place on
// single-precision arrays. Neither transform normalises its result.
//
// n is a power of two, at least 4. `ip` and `w` are the caller's work arrays,
// kept between calls: ip[0] is the size in floats of the rotation table at
// the start of `w` (nw), ip[1] the size of the cosine table that follows it
// (nc). A new pair starts with ip[0] = ip[1] = 0; each call builds what its
// size lacks, and a table built for a larger size serves every smaller one.
// `ip` needs at least 2 + sqrt(n/2) entries (the ones past ip[1] are
// scratch), `w` n/2 floats for RealDFT (nw = nc = n/4) and 5n/4 for RealDCT
// (nw = n/4, nc = n). Nothing is allocated.
#pragma once

namespace qov::compress {

// Packed spectrum: a[0] = R(0), a[1] = R(n/2), a[2k] = R(k), a[2k+1] = I(k).
// direction >= 0: R(k) = sum a[j] cos(2 pi jk/n), I(k) = sum a[j] sin(2 pi jk/n)
//   (note the + sign of the sine terms).
// direction < 0: from a packed spectrum, x[k] = (R(0) + R(n/2) cos(pi k)) / 2
//   + sum over 0 < j < n/2 of R(j) cos(2 pi jk/n) + I(j) sin(2 pi jk/n).
// A forward then backward pair gives n/2 times the input.
void RealDFT(int n, int direction, float* a, int* ip, float* w);

// direction < 0: C[k] = sum a[j] cos(pi (j + 1/2) k / n).
// direction >= 0: C[k] = sum a[j] cos(pi j (k + 1/2) / n), a[0] in full.
// Backward after forward, with a[0] halved in between, gives n/2 times the
// input.
void RealDCT(int n, int direction, float* a, int* ip, float* w);

// The kernels both transforms run, for every thread: the fastest the
// processor has (the default), SSE2 only, or plain C++. All give the same
// results to rounding. For tests and benchmarks.
enum class RealFFTKernels { kBest, kSse2, kPlain };
void RealFFTSetKernels(RealFFTKernels kernels);

}  // namespace qov::compress
