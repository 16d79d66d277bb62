#include "ginput/dsp/resampler.h"

// Every kernel must round the same products and sums: no contraction of a
// multiply and an add into a fused operation, even where the target has one.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#define QOV_RESAMPLE_X86 1
#else
#define QOV_RESAMPLE_X86 0
#endif

namespace qov::ginput {

namespace {

// Passes whose tables or between-buffer would exceed this many entries are
// refused rather than attempted (2^27 x 16 bytes = 2 GB).
constexpr uint64_t kMaxEntries = uint64_t{1} << 27;

// Bytes of horizontal samples a strip may hold; about half a typical L2.
constexpr uint64_t kBetweenBudget = uint64_t{1} << 19;
constexpr uint64_t kMinStrip = 16;

// Added to a channel sum before rounding to the nearest integer. Any fraction
// above about a millionth therefore rounds up. It is a single-precision
// constant, widened to double for the addition.
constexpr double kRoundBias = static_cast<double>(0.499999f);

double axisScale(uint32_t dst, uint32_t src) {
  if (dst == 1 || src == 1) return static_cast<double>(dst) / static_cast<double>(src);
  return static_cast<double>(dst - 1) / static_cast<double>(src - 1);
}

// L, the room reserved per destination pixel.
uint64_t contributorLimit(uint32_t dst, uint32_t src, uint32_t filterKind) {
  const double support = filterSupport(filterKind);
  const double scale = axisScale(dst, src);
  if (scale < 1.0) return static_cast<uint64_t>(std::ceil(2.0 * support / scale + 1.0));
  return static_cast<uint64_t>(std::lround(2.0 * support + 1.0));
}

int32_t mirror(int64_t j, int64_t s) {
  if (j < 0) return static_cast<int32_t>((-j) % s);
  if (j >= s) return static_cast<int32_t>(s - ((j - s + 1) % s) - 1);
  return static_cast<int32_t>(j);
}

// The channel rule: 0 at or below 0, 255 from 254.5 up, else the sum plus the
// bias rounded to nearest (ties to even, the processor's default mode).
inline uint8_t finishChannel(double v) {
  if (v <= 0.0) return 0;
  if (v >= 254.5) return 255;
  return static_cast<uint8_t>(std::nearbyint(v + kRoundBias));
}

// ---- plain kernels -----------------------------------------------------------
//
// Each horizontal sample is sum_k weight_k * channel(source_k), accumulated in
// double from 0 in contributor order and rounded to single precision. Each
// destination value is sum_k weight_k * sample(row_k) in double from 0, in
// contributor order, through finishChannel. The SIMD kernels perform exactly
// these operations, lane by lane; only the loop order around them differs.
//
// Horizontal kernels get the strip's source span as 32-bit pixels starting at
// source column `base`, and write the strip's samples for one source row.

inline double toSample(double sum) {
  return static_cast<double>(static_cast<float>(sum));
}

void horizontalPlain(const uint8_t* pixels, uint32_t base, const AxisTable& table, uint32_t first,
                     uint32_t count, double* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const Contributor* c = table.of(first + i);
    const uint32_t n = table.count[first + i];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* p = pixels + size_t{4} * (static_cast<uint32_t>(c[k].source) - base);
      const double w = c[k].weight;
      s0 += w * p[0];
      s1 += w * p[1];
      s2 += w * p[2];
      s3 += w * p[3];
    }
    out[4 * size_t{i} + 0] = toSample(s0);
    out[4 * size_t{i} + 1] = toSample(s1);
    out[4 * size_t{i} + 2] = toSample(s2);
    out[4 * size_t{i} + 3] = toSample(s3);
  }
}

// `stride` is the distance between rows of samples, `values` the number of
// samples (4 per destination pixel) to finish into `out`.
void verticalPlain(const double* between, size_t stride, size_t values, const Contributor* c,
                   uint32_t n, uint8_t* out, double* sums) {
  std::fill(sums, sums + values, 0.0);
  for (uint32_t k = 0; k < n; ++k) {
    const double* row = between + stride * static_cast<uint32_t>(c[k].source);
    const double w = c[k].weight;
    for (size_t x = 0; x < values; ++x)
      sums[x] += w * row[x];
  }
  for (size_t x = 0; x < values; ++x)
    out[x] = finishChannel(sums[x]);
}

#if QOV_RESAMPLE_X86

// ---- SSE2 kernels (x86-64 baseline) ------------------------------------------
//
// Conversion to the output byte: cvtpd2dq rounds to nearest under the default
// MXCSR, and the two saturating packs clamp to 0..255. For v <= 0 the rounded
// v + bias is at most 0, for v >= 254.5 at least 255, so the clamp gives the
// channel rule without branches.

void convertSpanSse2(const uint8_t* pixels, uint32_t span, double* out) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t p = 0; p < span; ++p) {
    const __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(load32(pixels + size_t{4} * p)));
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
    _mm_storeu_pd(out + 4 * size_t{p}, _mm_cvtepi32_pd(words));
    _mm_storeu_pd(out + 4 * size_t{p} + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(words, 0xEE)));
  }
}

void horizontalSse2(const double* converted, uint32_t base, const AxisTable& table, uint32_t first,
                    uint32_t count, double* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const Contributor* c = table.of(first + i);
    const uint32_t n = table.count[first + i];
    __m128d lo = _mm_setzero_pd();
    __m128d hi = _mm_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = converted + size_t{4} * (static_cast<uint32_t>(c[k].source) - base);
      const __m128d w = _mm_set1_pd(c[k].weight);
      lo = _mm_add_pd(lo, _mm_mul_pd(w, _mm_loadu_pd(p)));
      hi = _mm_add_pd(hi, _mm_mul_pd(w, _mm_loadu_pd(p + 2)));
    }
    _mm_storeu_pd(out + 4 * size_t{i}, _mm_cvtps_pd(_mm_cvtpd_ps(lo)));
    _mm_storeu_pd(out + 4 * size_t{i} + 2, _mm_cvtps_pd(_mm_cvtpd_ps(hi)));
  }
}

inline __m128i finishPixelSse2(__m128d lo, __m128d hi) {
  const __m128d bias = _mm_set1_pd(kRoundBias);
  return _mm_unpacklo_epi64(_mm_cvtpd_epi32(_mm_add_pd(lo, bias)),
                            _mm_cvtpd_epi32(_mm_add_pd(hi, bias)));
}

void verticalSse2(const double* between, size_t stride, uint32_t pixels, const Contributor* c,
                  uint32_t n, uint8_t* out) {
  uint32_t x = 0;
  for (; x + 2 <= pixels; x += 2) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
    __m128d a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = between + stride * static_cast<uint32_t>(c[k].source) + 4 * size_t{x};
      const __m128d w = _mm_set1_pd(c[k].weight);
      a0 = _mm_add_pd(a0, _mm_mul_pd(w, _mm_loadu_pd(p)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(w, _mm_loadu_pd(p + 2)));
      a2 = _mm_add_pd(a2, _mm_mul_pd(w, _mm_loadu_pd(p + 4)));
      a3 = _mm_add_pd(a3, _mm_mul_pd(w, _mm_loadu_pd(p + 6)));
    }
    const __m128i words = _mm_packs_epi32(finishPixelSse2(a0, a1), finishPixelSse2(a2, a3));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * size_t{x}),
                     _mm_packus_epi16(words, words));
  }
  for (; x < pixels; ++x) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = between + stride * static_cast<uint32_t>(c[k].source) + 4 * size_t{x};
      const __m128d w = _mm_set1_pd(c[k].weight);
      a0 = _mm_add_pd(a0, _mm_mul_pd(w, _mm_loadu_pd(p)));
      a1 = _mm_add_pd(a1, _mm_mul_pd(w, _mm_loadu_pd(p + 2)));
    }
    const __m128i words = _mm_packs_epi32(finishPixelSse2(a0, a1), _mm_setzero_si128());
    store32(out + 4 * size_t{x},
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))));
  }
}

// ---- AVX2 kernels --------------------------------------------------------------
//
// One pixel's four channels fill one 256-bit register of doubles. Only the
// "avx2" target is enabled, never "fma": a fused multiply-add would round
// differently from the plain kernel.

__attribute__((target("avx2"))) void convertSpanAvx2(const uint8_t* pixels, uint32_t span,
                                                     double* out) {
  uint32_t p = 0;
  for (; p + 2 <= span; p += 2) {
    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + size_t{4} * p));
    _mm256_storeu_pd(out + 4 * size_t{p}, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(two)));
    _mm256_storeu_pd(out + 4 * size_t{p} + 4,
                     _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(two, 4))));
  }
  for (; p < span; ++p) {
    const __m128i one = _mm_cvtsi32_si128(static_cast<int32_t>(load32(pixels + size_t{4} * p)));
    _mm256_storeu_pd(out + 4 * size_t{p}, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(one)));
  }
}

__attribute__((target("avx2"))) inline __m256d tapAvx2(__m256d sum, const double* converted,
                                                       uint32_t base, const Contributor& c) {
  const double* p = converted + size_t{4} * (static_cast<uint32_t>(c.source) - base);
  return _mm256_add_pd(sum, _mm256_mul_pd(_mm256_broadcast_sd(&c.weight), _mm256_loadu_pd(p)));
}

__attribute__((target("avx2"))) inline __m256d toSampleAvx2(__m256d sum) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(sum));
}

__attribute__((target("avx2"))) void horizontalAvx2(const double* converted, uint32_t base,
                                                    const AxisTable& table, uint32_t first,
                                                    uint32_t count, double* out) {
  uint32_t i = 0;
  // Two destination pixels at a time, so two independent add chains overlap.
  for (; i + 2 <= count; i += 2) {
    const Contributor* c0 = table.of(first + i);
    const Contributor* c1 = table.of(first + i + 1);
    const uint32_t n0 = table.count[first + i];
    const uint32_t n1 = table.count[first + i + 1];
    const uint32_t both = std::min(n0, n1);
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = _mm256_setzero_pd();
    for (uint32_t k = 0; k < both; ++k) {
      s0 = tapAvx2(s0, converted, base, c0[k]);
      s1 = tapAvx2(s1, converted, base, c1[k]);
    }
    for (uint32_t k = both; k < n0; ++k)
      s0 = tapAvx2(s0, converted, base, c0[k]);
    for (uint32_t k = both; k < n1; ++k)
      s1 = tapAvx2(s1, converted, base, c1[k]);
    _mm256_storeu_pd(out + 4 * size_t{i}, toSampleAvx2(s0));
    _mm256_storeu_pd(out + 4 * size_t{i} + 4, toSampleAvx2(s1));
  }
  for (; i < count; ++i) {
    const Contributor* c = table.of(first + i);
    const uint32_t n = table.count[first + i];
    __m256d s = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k)
      s = tapAvx2(s, converted, base, c[k]);
    _mm256_storeu_pd(out + 4 * size_t{i}, toSampleAvx2(s));
  }
}

// Four source rows at once: each contributor's index and weight are loaded
// once for the four rows, which leaves the loads of the samples themselves.
// `converted` holds the four rows' spans `spanStride` doubles apart, `out`
// the four rows of samples `outStride` doubles apart.
__attribute__((target("avx2"))) void horizontalAvx2x4(const double* converted, size_t spanStride,
                                                      uint32_t base, const AxisTable& table,
                                                      uint32_t first, uint32_t count, double* out,
                                                      size_t outStride) {
  for (uint32_t i = 0; i < count; ++i) {
    const Contributor* c = table.of(first + i);
    const uint32_t n = table.count[first + i];
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = converted + size_t{4} * (static_cast<uint32_t>(c[k].source) - base);
      const __m256d w = _mm256_broadcast_sd(&c[k].weight);
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(w, _mm256_loadu_pd(p)));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(w, _mm256_loadu_pd(p + spanStride)));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(w, _mm256_loadu_pd(p + 2 * spanStride)));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(w, _mm256_loadu_pd(p + 3 * spanStride)));
    }
    double* o = out + 4 * size_t{i};
    _mm256_storeu_pd(o, toSampleAvx2(s0));
    _mm256_storeu_pd(o + outStride, toSampleAvx2(s1));
    _mm256_storeu_pd(o + 2 * outStride, toSampleAvx2(s2));
    _mm256_storeu_pd(o + 3 * outStride, toSampleAvx2(s3));
  }
}

__attribute__((target("avx2"))) inline __m128i finishPixelAvx2(__m256d sum) {
  return _mm256_cvtpd_epi32(_mm256_add_pd(sum, _mm256_set1_pd(kRoundBias)));
}

__attribute__((target("avx2"))) void verticalAvx2(const double* between, size_t stride,
                                                  uint32_t pixels, const Contributor* c, uint32_t n,
                                                  uint8_t* out) {
  uint32_t x = 0;
  for (; x + 4 <= pixels; x += 4) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = between + stride * static_cast<uint32_t>(c[k].source) + 4 * size_t{x};
      const __m256d w = _mm256_broadcast_sd(&c[k].weight);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(w, _mm256_loadu_pd(p)));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(w, _mm256_loadu_pd(p + 4)));
      a2 = _mm256_add_pd(a2, _mm256_mul_pd(w, _mm256_loadu_pd(p + 8)));
      a3 = _mm256_add_pd(a3, _mm256_mul_pd(w, _mm256_loadu_pd(p + 12)));
    }
    const __m128i w01 = _mm_packs_epi32(finishPixelAvx2(a0), finishPixelAvx2(a1));
    const __m128i w23 = _mm_packs_epi32(finishPixelAvx2(a2), finishPixelAvx2(a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t{x}), _mm_packus_epi16(w01, w23));
  }
  for (; x < pixels; ++x) {
    __m256d a = _mm256_setzero_pd();
    for (uint32_t k = 0; k < n; ++k) {
      const double* p = between + stride * static_cast<uint32_t>(c[k].source) + 4 * size_t{x};
      a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_broadcast_sd(&c[k].weight), _mm256_loadu_pd(p)));
    }
    const __m128i words = _mm_packs_epi32(finishPixelAvx2(a), _mm_setzero_si128());
    store32(out + 4 * size_t{x},
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))));
  }
}

#endif  // QOV_RESAMPLE_X86

std::atomic<bool> gSimdEnabled{true};

}  // namespace

double filterSupport(uint32_t filterKind) {
  switch (filterKind) {
    case kFilterTriangle:
      return 1.0;
    case kFilterBox:
      return 0.5;
    default:
      return 2.0;
  }
}

double filterValue(uint32_t filterKind, double x) {
  const double ax = std::fabs(x);
  switch (filterKind) {
    case kFilterTriangle:
      return ax < 1.0 ? 1.0 - ax : 0.0;
    case kFilterBox:
      return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    default:
      break;
  }
  const double x2 = x * x;
  const double ax3 = x2 * ax;
  if (ax < 1.0) return 7.0 / 6.0 * ax3 - 2.0 * x2 + 8.0 / 9.0;
  if (ax < 2.0) return -7.0 / 18.0 * ax3 + 2.0 * x2 - 10.0 / 3.0 * ax + 16.0 / 9.0;
  return 0.0;
}

void buildAxisTable(uint32_t dst, uint32_t src, uint32_t filterKind, AxisTable& table) {
  const double support = filterSupport(filterKind);
  const double scale = axisScale(dst, src);
  const bool shrinking = scale < 1.0;
  const double reach = shrinking ? support / scale : support;
  const uint32_t limit = static_cast<uint32_t>(contributorLimit(dst, src, filterKind));

  table.dst = dst;
  table.src = src;
  table.maxCount = limit;
  table.count.assign(dst, 0);
  table.list.assign(size_t{dst} * limit, Contributor{0, 0.0});

  for (uint32_t i = 0; i < dst; ++i) {
    const double centre = static_cast<double>(i) / scale;
    const auto first = static_cast<int64_t>(std::ceil(centre - reach));
    const auto last = static_cast<int64_t>(std::floor(centre + reach));
    Contributor* out = table.list.data() + size_t{i} * limit;
    uint32_t n = 0;
    double sum = 0.0;
    // The window holds at most floor(2 reach) + 1 <= L indexes; the bound on n
    // only guards against rounding at the window's ends.
    for (int64_t j = first; j <= last && n < limit; ++j) {
      const double offset = centre - static_cast<double>(j);
      const double weight = shrinking ? scale * filterValue(filterKind, offset * scale)
                                      : filterValue(filterKind, offset);
      out[n++] = Contributor{mirror(j, src), weight};
      sum += weight;
    }
    if (sum != 0.0) {
      for (uint32_t k = 0; k < n; ++k)
        out[k].weight /= sum;
    }
    table.count[i] = n;
  }
}

ResamplePlan planResample(uint32_t srcWidth, uint32_t srcHeight, uint32_t scaledWidth,
                          uint32_t scaledHeight, uint32_t soften, uint32_t deinterlace) {
  // Relative change of a size in 1/256 percent. A zero source size (never
  // opened that way) counts as an unlimited change, which drops softening.
  auto change = [](uint32_t to, uint32_t from) -> uint64_t {
    if (from == 0) return UINT64_MAX;
    const uint64_t diff = to > from ? to - from : from - to;
    return diff * 25600 / from;
  };
  uint32_t sx = soften & 0xFFFFu;
  uint32_t sy = soften >> 16;
  if (change(scaledWidth, srcWidth) >= sx) sx = 0;
  if (deinterlace == 8 && sy < 12800) sy = 12800;
  if (change(scaledHeight, srcHeight) >= sy) sy = 0;
  // More than 100 % would make the intermediate size negative.
  sx = std::min<uint32_t>(sx, 25600);
  sy = std::min<uint32_t>(sy, 25600);

  ResamplePlan plan;
  const PassSize whole{srcWidth, srcHeight, scaledWidth, scaledHeight};
  if (sx == 0 && sy == 0) {
    plan.midWidth = scaledWidth;
    plan.midHeight = scaledHeight;
    if (scaledWidth != srcWidth || scaledHeight != srcHeight) plan.pass[plan.passCount++] = whole;
    return plan;
  }
  const auto mid = [](uint32_t size, uint32_t soft) {
    const uint64_t m = uint64_t{size} * (25600 - soft) / 25600;
    return static_cast<uint32_t>(std::max<uint64_t>(m, 1));
  };
  plan.midWidth = mid(scaledWidth, sx);
  plan.midHeight = mid(scaledHeight, sy);
  if (plan.midWidth != srcWidth || plan.midHeight != srcHeight) {
    plan.pass[plan.passCount++] = PassSize{srcWidth, srcHeight, plan.midWidth, plan.midHeight};
  }
  if (scaledWidth != plan.midWidth || scaledHeight != plan.midHeight) {
    plan.pass[plan.passCount++] =
        PassSize{plan.midWidth, plan.midHeight, scaledWidth, scaledHeight};
  }
  return plan;
}

bool resampleKernelSupported(ResampleKernel kernel) {
  switch (kernel) {
    case ResampleKernel::kPlain:
      return true;
#if QOV_RESAMPLE_X86
    case ResampleKernel::kSse2:
      return true;
    case ResampleKernel::kAvx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

ResampleKernel activeResampleKernel() {
  if (!gSimdEnabled.load(std::memory_order_relaxed)) return ResampleKernel::kPlain;
  static const ResampleKernel best = [] {
    if (resampleKernelSupported(ResampleKernel::kAvx2)) return ResampleKernel::kAvx2;
    if (resampleKernelSupported(ResampleKernel::kSse2)) return ResampleKernel::kSse2;
    return ResampleKernel::kPlain;
  }();
  return best;
}

void setResampleSimd(bool enabled) {
  gSimdEnabled.store(enabled, std::memory_order_relaxed);
}

Scaler::Prepared Scaler::prepare(const PassSize& size, uint32_t filterKind) {
  if (ready_ && size == size_ && filterKind == filterKind_) return Prepared::kReused;
  ready_ = false;
  size_ = size;
  filterKind_ = filterKind;
  if (size.srcWidth == 0 || size.srcHeight == 0 || size.dstWidth == 0 || size.dstHeight == 0) {
    return Prepared::kFailed;
  }
  if (uint64_t{size.dstWidth} * contributorLimit(size.dstWidth, size.srcWidth, filterKind) >
          kMaxEntries ||
      uint64_t{size.dstHeight} * contributorLimit(size.dstHeight, size.srcHeight, filterKind) >
          kMaxEntries ||
      uint64_t{size.srcHeight} * 4 * kMinStrip > kMaxEntries) {
    return Prepared::kFailed;
  }
  // Strips as wide as the cache budget allows for this source height, in
  // whole groups of four pixels (the widest SIMD step).
  uint64_t width = kBetweenBudget / (uint64_t{size.srcHeight} * 4 * sizeof(double));
  width = std::max<uint64_t>(width & ~uint64_t{3}, kMinStrip);
  stripWidth_ = static_cast<uint32_t>(std::min<uint64_t>(width, size.dstWidth));
  try {
    buildAxisTable(size.dstWidth, size.srcWidth, filterKind, horizontal_);
    buildAxisTable(size.dstHeight, size.srcHeight, filterKind, vertical_);
    strips_.clear();
    uint32_t widestSpan = 0;
    for (uint32_t first = 0; first < size.dstWidth; first += stripWidth_) {
      const uint32_t count = std::min(stripWidth_, size.dstWidth - first);
      int32_t lo = INT32_MAX, hi = 0;
      for (uint32_t i = first; i < first + count; ++i) {
        for (uint32_t k = 0; k < horizontal_.count[i]; ++k) {
          lo = std::min(lo, horizontal_.of(i)[k].source);
          hi = std::max(hi, horizontal_.of(i)[k].source);
        }
      }
      if (lo > hi) lo = hi = 0;  // only for columns without contributors
      const auto span = static_cast<uint32_t>(hi - lo + 1);
      strips_.push_back(Strip{first, count, static_cast<uint32_t>(lo), span});
      widestSpan = std::max(widestSpan, span);
    }
    between_.resize(size_t{size.srcHeight} * stripWidth_ * 4);
    converted_.resize(size_t{widestSpan} * 4 * 4);  // four rows for the AVX2 kernel
    fetched_.resize(widestSpan);
    sums_.resize(size_t{stripWidth_} * 4);
  } catch (const std::bad_alloc&) {
    horizontal_ = AxisTable{};
    vertical_ = AxisTable{};
    strips_ = {};
    between_ = {};
    converted_ = {};
    fetched_ = {};
    sums_ = {};
    return Prepared::kFailed;
  }
  ready_ = true;
  return Prepared::kRebuilt;
}

void Scaler::run(const FrameView& src, const Frame32& dst) {
  run(src, dst, activeResampleKernel());
}

void Scaler::run(const FrameView& src, const Frame32& dst, ResampleKernel kernel) {
  if (!ready_ || !src.start || !dst.start || src.width != size_.srcWidth ||
      src.height != size_.srcHeight) {
    return;
  }
  if (!resampleKernelSupported(kernel)) kernel = ResampleKernel::kPlain;
  const size_t stride = size_t{stripWidth_} * 4;

  // The strip's source span of row y as 32-bit pixels.
  auto spanOf = [&](const Strip& strip, uint32_t y) {
    if (src.depth == 32) return src.row(y) + size_t{4} * strip.base;
    fetchRow(src, y, strip.base, strip.span, fetched_.data());
    return reinterpret_cast<const uint8_t*>(fetched_.data());
  };

  for (const Strip& strip : strips_) {
    uint32_t y = 0;
#if QOV_RESAMPLE_X86
    if (kernel == ResampleKernel::kAvx2) {
      const size_t spanStride = size_t{4} * strip.span;
      for (; y + 4 <= size_.srcHeight; y += 4) {
        for (uint32_t r = 0; r < 4; ++r) {
          convertSpanAvx2(spanOf(strip, y + r), strip.span, converted_.data() + spanStride * r);
        }
        horizontalAvx2x4(converted_.data(), spanStride, strip.base, horizontal_, strip.first,
                         strip.count, between_.data() + stride * y, stride);
      }
    }
#endif
    for (; y < size_.srcHeight; ++y) {
      const uint8_t* pixels = spanOf(strip, y);
      double* out = between_.data() + stride * y;
      switch (kernel) {
#if QOV_RESAMPLE_X86
        case ResampleKernel::kAvx2:
          convertSpanAvx2(pixels, strip.span, converted_.data());
          horizontalAvx2(converted_.data(), strip.base, horizontal_, strip.first, strip.count, out);
          break;
        case ResampleKernel::kSse2:
          convertSpanSse2(pixels, strip.span, converted_.data());
          horizontalSse2(converted_.data(), strip.base, horizontal_, strip.first, strip.count, out);
          break;
#endif
        default:
          horizontalPlain(pixels, strip.base, horizontal_, strip.first, strip.count, out);
          break;
      }
    }

    for (uint32_t r = 0; r < size_.dstHeight; ++r) {
      const Contributor* c = vertical_.of(r);
      const uint32_t n = vertical_.count[r];
      uint8_t* out = dst.row(r) + size_t{4} * strip.first;
      switch (kernel) {
#if QOV_RESAMPLE_X86
        case ResampleKernel::kAvx2:
          verticalAvx2(between_.data(), stride, strip.count, c, n, out);
          break;
        case ResampleKernel::kSse2:
          verticalSse2(between_.data(), stride, strip.count, c, n, out);
          break;
#endif
        default:
          verticalPlain(between_.data(), stride, size_t{strip.count} * 4, c, n, out, sums_.data());
          break;
      }
    }
  }
}

}  // namespace qov::ginput
