// The SIMD converters: SSE2 (the x86-64 baseline) and AVX2, with the fast
// tables. They compute the table entries instead of looking them up, exactly:
//
//   luma   19077 m / 16384 = (76308 m) >> 16 = m + (10772 m) >> 16,
//          m = max(y - 16, 0), an unsigned high-half product.
//   chroma a term k v / 32768 truncated toward zero (v = c - 128, or 128 - c
//          for the green terms) is floor(k v / 32768) + 1 when k v < 0: no
//          product of these factors with a v in -128..128 other than 0 is a
//          multiple of 32768. The floor is the signed high half of a 16-bit
//          product a b with a b = 2 k v: a = 16 v, b = 8265 for 66120;
//          a = 2 v and 52291 = 65536 - 13245, so 2 v + high(2 v, -13245);
//          a = 2 v, b = -12827 and -26656 for the green terms of 128 - c.
//
// Every sum of a luma value and its terms lies in -170..534, so 16-bit lanes
// hold it and the signed-to-unsigned saturating pack is the clamp to 0..255.
// Pixels are taken in groups that start on an even source column, so a
// group's chroma samples are whole; an odd first column and the pixels after
// the last group go through the plain twin with the same tables.
#include "yuv/yuv_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace qov::yuv {

namespace {

constexpr int16_t kLumaTail = 10772;  // 76308 - 65536
constexpr int16_t kBlue = 8265;       // 66120 / 8, with the chroma value times 16
constexpr int16_t kRedTail = -13245;  // 52291 - 65536
constexpr int16_t kGreenCb = -12827;  // negated: the green terms are of 128 - c
constexpr int16_t kGreenCr = -26656;

template <uint32_t kOpts>
void convertEdge(const RowPair& job, uint32_t from, uint32_t to) {
  if (from < to) convertSpan<kOpts>(job, from, to, fastTableSet());
}

// ---- SSE2 ----------------------------------------------------------------------

// The blue, green and red terms of eight chroma samples, each doubled across
// for the 16 pixels that share them: [0] for pixels 0-7, [1] for 8-15.
struct TermsSse2 {
  __m128i blue[2], green[2], red[2];
};

inline TermsSse2 chromaTermsSse2(const uint8_t* cb, const uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i vb = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), k128);
  const __m128i vr = _mm_sub_epi16(
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), k128);
  const __m128i vb2 = _mm_add_epi16(vb, vb);
  const __m128i vr2 = _mm_add_epi16(vr, vr);
  // Subtracting the all-ones mask of the lanes whose product is negative adds
  // the 1 that turns the floor into the truncation.
  const __m128i blue = _mm_sub_epi16(_mm_mulhi_epi16(_mm_slli_epi16(vb, 4), _mm_set1_epi16(kBlue)),
                                     _mm_srai_epi16(vb, 15));
  const __m128i red = _mm_sub_epi16(
      _mm_add_epi16(vr2, _mm_mulhi_epi16(vr2, _mm_set1_epi16(kRedTail))), _mm_srai_epi16(vr, 15));
  const __m128i green =
      _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_mulhi_epi16(vb2, _mm_set1_epi16(kGreenCb)),
                                                _mm_mulhi_epi16(vr2, _mm_set1_epi16(kGreenCr))),
                                  _mm_cmpgt_epi16(vb, zero)),
                    _mm_cmpgt_epi16(vr, zero));
  return {{_mm_unpacklo_epi16(blue, blue), _mm_unpackhi_epi16(blue, blue)},
          {_mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green)},
          {_mm_unpacklo_epi16(red, red), _mm_unpackhi_epi16(red, red)}};
}

inline void lumaSse2(const uint8_t* y, __m128i& lo, __m128i& hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i m =
      _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16));
  const __m128i mlo = _mm_unpacklo_epi8(m, zero);
  const __m128i mhi = _mm_unpackhi_epi8(m, zero);
  const __m128i tail = _mm_set1_epi16(kLumaTail);
  lo = _mm_add_epi16(mlo, _mm_mulhi_epu16(mlo, tail));
  hi = _mm_add_epi16(mhi, _mm_mulhi_epu16(mhi, tail));
}

inline void store16(uint8_t* at, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
}

// 16 pixels of one row from their byte planes, into out (and out2 when set).
template <bool kDoubleX>
inline void storeSse2(uint8_t* out, uint8_t* out2, __m128i b, __m128i g, __m128i r, __m128i a) {
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
  const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, raLo), _mm_unpackhi_epi16(bgLo, raLo),
                         _mm_unpacklo_epi16(bgHi, raHi), _mm_unpackhi_epi16(bgHi, raHi)};
  for (uint8_t* dst : {out, out2}) {
    if (dst == nullptr) continue;
    for (int k = 0; k < 4; ++k) {
      if constexpr (kDoubleX) {
        store16(dst + 32 * k, _mm_unpacklo_epi32(px[k], px[k]));
        store16(dst + 32 * k + 16, _mm_unpackhi_epi32(px[k], px[k]));
      } else {
        store16(dst + 16 * k, px[k]);
      }
    }
  }
}

// Pixels i .. i + 15 of the job's rows; source column x0 + i is even.
template <uint32_t kOpts>
inline void groupSse2(const RowPair& job, uint32_t i) {
  constexpr bool kGrey = (kOpts & kOptGrey) != 0;
  constexpr bool kDoubleX = (kOpts & kOptDoubleX) != 0;
  constexpr bool kAlpha = (kOpts & kOptAlpha) != 0;
  constexpr bool kSwap = (kOpts & kOptSwap) != 0;
  const size_t x = size_t{job.x0} + i;
  const size_t at = (kDoubleX ? 8 : 4) * size_t{i};
  TermsSse2 terms{};
  if constexpr (!kGrey) terms = chromaTermsSse2(job.cb + x / 2, job.cr + x / 2);
  for (int row = 0; row < 2 && job.luma[row] != nullptr; ++row) {
    __m128i lo, hi;
    lumaSse2(job.luma[row] + x, lo, hi);
    __m128i b, g, r;
    if constexpr (kGrey) {
      b = g = r = _mm_packus_epi16(lo, hi);
    } else {
      b = _mm_packus_epi16(_mm_add_epi16(lo, terms.blue[0]), _mm_add_epi16(hi, terms.blue[1]));
      g = _mm_packus_epi16(_mm_add_epi16(lo, terms.green[0]), _mm_add_epi16(hi, terms.green[1]));
      r = _mm_packus_epi16(_mm_add_epi16(lo, terms.red[0]), _mm_add_epi16(hi, terms.red[1]));
    }
    if constexpr (kSwap) std::swap(b, r);
    const __m128i a = kAlpha ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.alpha[row] + x))
                             : _mm_setzero_si128();
    uint8_t* second = job.dst[row][1] == nullptr ? nullptr : job.dst[row][1] + at;
    storeSse2<kDoubleX>(job.dst[row][0] + at, second, b, g, r, a);
  }
}

// Converts pixels [i, count) from an even source column on: whole groups,
// then the plain twin. The AVX2 rows finish through it too.
template <uint32_t kOpts>
inline void finishSse2(const RowPair& job, uint32_t i) {
  for (; job.count - i >= 16; i += 16)
    groupSse2<kOpts>(job, i);
  convertEdge<kOpts>(job, i, job.count);
}

template <uint32_t kOpts>
struct Sse2Rows {
  static void run(const RowPair& job) {
    const uint32_t head = job.x0 & 1;
    convertEdge<kOpts>(job, 0, head);
    if (head < job.count) finishSse2<kOpts>(job, head);
  }
};

// ---- AVX2 ----------------------------------------------------------------------

#define QOV_AVX2 __attribute__((target("avx2")))

// In-lane unpacking splits a 256-bit register's pixels by lane, so the rows
// are loaded with their 4-pixel pieces in the order 0 2 4 6 | 1 3 5 7: after
// the widening, the pack and the two interleaving steps every register holds
// eight consecutive pixels again, and the stores need no cross-lane shuffle.
QOV_AVX2 inline __m256i pieceOrder() {
  return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
}

// 16 chroma samples' terms doubled across, in the lane order of the luma:
// [0] pixels 0-3 8-11 | 4-7 12-15, [1] pixels 16-19 24-27 | 20-23 28-31.
struct TermsAvx2 {
  __m256i blue[2], green[2], red[2];
};

QOV_AVX2 inline TermsAvx2 chromaTermsAvx2(const uint8_t* cb, const uint8_t* cr) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k128 = _mm256_set1_epi16(128);
  // Sample pairs in the order 0 2 4 6 | 1 3 5 7, to double into the luma's.
  const __m256i vb = _mm256_permutevar8x32_epi32(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))),
                       k128),
      pieceOrder());
  const __m256i vr = _mm256_permutevar8x32_epi32(
      _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))),
                       k128),
      pieceOrder());
  const __m256i vb2 = _mm256_add_epi16(vb, vb);
  const __m256i vr2 = _mm256_add_epi16(vr, vr);
  const __m256i blue =
      _mm256_sub_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(vb, 4), _mm256_set1_epi16(kBlue)),
                       _mm256_srai_epi16(vb, 15));
  const __m256i red =
      _mm256_sub_epi16(_mm256_add_epi16(vr2, _mm256_mulhi_epi16(vr2, _mm256_set1_epi16(kRedTail))),
                       _mm256_srai_epi16(vr, 15));
  const __m256i green = _mm256_sub_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(vb2, _mm256_set1_epi16(kGreenCb)),
                                        _mm256_mulhi_epi16(vr2, _mm256_set1_epi16(kGreenCr))),
                       _mm256_cmpgt_epi16(vb, zero)),
      _mm256_cmpgt_epi16(vr, zero));
  return {{_mm256_unpacklo_epi16(blue, blue), _mm256_unpackhi_epi16(blue, blue)},
          {_mm256_unpacklo_epi16(green, green), _mm256_unpackhi_epi16(green, green)},
          {_mm256_unpacklo_epi16(red, red), _mm256_unpackhi_epi16(red, red)}};
}

// 32 bytes of a row in piece order.
QOV_AVX2 inline __m256i loadPieces(const uint8_t* at) {
  return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                     pieceOrder());
}

QOV_AVX2 inline void lumaAvx2(const uint8_t* y, __m256i& lo, __m256i& hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_subs_epu8(loadPieces(y), _mm256_set1_epi8(16));
  const __m256i mlo = _mm256_unpacklo_epi8(m, zero);
  const __m256i mhi = _mm256_unpackhi_epi8(m, zero);
  const __m256i tail = _mm256_set1_epi16(kLumaTail);
  lo = _mm256_add_epi16(mlo, _mm256_mulhi_epu16(mlo, tail));
  hi = _mm256_add_epi16(mhi, _mm256_mulhi_epu16(mhi, tail));
}

QOV_AVX2 inline void store32(uint8_t* at, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// 32 pixels of one row from their byte planes in piece order.
template <bool kDoubleX>
QOV_AVX2 inline void storeAvx2(uint8_t* out, uint8_t* out2, __m256i b, __m256i g, __m256i r,
                               __m256i a) {
  const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
  const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
  const __m256i px[4] = {_mm256_unpacklo_epi16(bgLo, raLo), _mm256_unpackhi_epi16(bgLo, raLo),
                         _mm256_unpacklo_epi16(bgHi, raHi), _mm256_unpackhi_epi16(bgHi, raHi)};
  const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  for (uint8_t* dst : {out, out2}) {
    if (dst == nullptr) continue;
    for (int k = 0; k < 4; ++k) {
      if constexpr (kDoubleX) {
        store32(dst + 64 * k, _mm256_permutevar8x32_epi32(px[k], firstHalf));
        store32(dst + 64 * k + 32, _mm256_permutevar8x32_epi32(px[k], secondHalf));
      } else {
        store32(dst + 32 * k, px[k]);
      }
    }
  }
}

// Pixels i .. i + 31 of the job's rows; source column x0 + i is even.
template <uint32_t kOpts>
QOV_AVX2 inline void groupAvx2(const RowPair& job, uint32_t i) {
  constexpr bool kGrey = (kOpts & kOptGrey) != 0;
  constexpr bool kDoubleX = (kOpts & kOptDoubleX) != 0;
  constexpr bool kAlpha = (kOpts & kOptAlpha) != 0;
  constexpr bool kSwap = (kOpts & kOptSwap) != 0;
  const size_t x = size_t{job.x0} + i;
  const size_t at = (kDoubleX ? 8 : 4) * size_t{i};
  TermsAvx2 terms{};
  if constexpr (!kGrey) terms = chromaTermsAvx2(job.cb + x / 2, job.cr + x / 2);
  for (int row = 0; row < 2 && job.luma[row] != nullptr; ++row) {
    __m256i lo, hi;
    lumaAvx2(job.luma[row] + x, lo, hi);
    __m256i b, g, r;
    if constexpr (kGrey) {
      b = g = r = _mm256_packus_epi16(lo, hi);
    } else {
      b = _mm256_packus_epi16(_mm256_add_epi16(lo, terms.blue[0]),
                              _mm256_add_epi16(hi, terms.blue[1]));
      g = _mm256_packus_epi16(_mm256_add_epi16(lo, terms.green[0]),
                              _mm256_add_epi16(hi, terms.green[1]));
      r = _mm256_packus_epi16(_mm256_add_epi16(lo, terms.red[0]),
                              _mm256_add_epi16(hi, terms.red[1]));
    }
    if constexpr (kSwap) std::swap(b, r);
    const __m256i a = kAlpha ? loadPieces(job.alpha[row] + x) : _mm256_setzero_si256();
    uint8_t* second = job.dst[row][1] == nullptr ? nullptr : job.dst[row][1] + at;
    storeAvx2<kDoubleX>(job.dst[row][0] + at, second, b, g, r, a);
  }
}

template <uint32_t kOpts>
struct Avx2Rows {
  QOV_AVX2 static void run(const RowPair& job) {
    uint32_t i = job.x0 & 1;
    convertEdge<kOpts>(job, 0, i);
    if (i >= job.count) return;
    for (; job.count - i >= 32; i += 32)
      groupAvx2<kOpts>(job, i);
    finishSse2<kOpts>(job, i);
  }
};

#undef QOV_AVX2

constexpr RowPairTable kSse2Rows = makeRowPairTable<Sse2Rows>();
constexpr RowPairTable kAvx2Rows = makeRowPairTable<Avx2Rows>();

}  // namespace

const RowPairFn* sse2RowPairs() {
  return kSse2Rows.data();
}
const RowPairFn* avx2RowPairs() {
  return kAvx2Rows.data();
}

}  // namespace qov::yuv

#else

namespace qov::yuv {

const RowPairFn* sse2RowPairs() {
  return nullptr;
}
const RowPairFn* avx2RowPairs() {
  return nullptr;
}

}  // namespace qov::yuv

#endif
