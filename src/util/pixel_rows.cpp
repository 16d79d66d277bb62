/*
 * Turns rows of pixels into 32-bit words whose top byte is zero, either widening 3-byte pixels or
 * masking 4-byte ones. On x86-64 the vector loops take four pixels a step and pass the remainder
 * to the plain loops, which also do whole rows where the vector form is not available. The only
 * state kept between calls is the result of the processor check.
 */
#include "util/pixel_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qov {

void rowBgrToBgrxPlain(const uint8_t* src, uint8_t* dst, size_t count) {
  size_t i = 0;
  // Four pixels are three whole words.
  for (; i + 4 <= count; i += 4, src += 12, dst += 16) {
    const uint32_t a = load32(src), b = load32(src + 4), c = load32(src + 8);
    store32(dst, a & 0xFFFFFFu);
    // The second pixel straddles two words: its blue is the top byte of a, its green and red the
    // low two bytes of b.
    store32(dst + 4, (a >> 24 | b << 8) & 0xFFFFFFu);
    store32(dst + 8, (b >> 16 | c << 16) & 0xFFFFFFu);
    store32(dst + 12, c >> 8);
  }
  for (; i < count; ++i, src += 3, dst += 4)
    store32(dst, src[0] | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16);
}

void rowClearFourthBytePlain(const uint8_t* src, uint8_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i)
    store32(dst + 4 * i, load32(src + 4 * i) & 0xFFFFFFu);
}

#if defined(__x86_64__)

namespace {

// Four pixels from each 16-byte load of which 12 bytes are used, so a load
// stays inside the row while 6 or more pixels are left.
__attribute__((target("ssse3"))) void rowBgrToBgrxSsse3(const uint8_t* src, uint8_t* dst,
                                                        size_t count) {
  const __m128i spread =
      _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);  // -1: a zero byte
  size_t i = 0;
  // Five pixels are only 15 bytes, one short of a full load.
  for (; i + 6 <= count; i += 4, src += 12, dst += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(in, spread));
  }
  // With count 10 the loop runs at i = 0 and 4, leaving 2 pixels for here.
  rowBgrToBgrxPlain(src, dst, count - i);
}

// SSE2 is part of x86-64: no run-time choice.
void rowClearFourthByteSse2(const uint8_t* src, uint8_t* dst, size_t count) {
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  size_t i = 0;
  for (; i + 4 <= count; i += 4, src += 16, dst += 16) {
    // Loading all 16 bytes before storing them lets src and dst be the same row.
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(in, keep));
  }
  rowClearFourthBytePlain(src, dst, count - i);
}

}  // namespace

void rowBgrToBgrx(const uint8_t* src, uint8_t* dst, size_t count) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3)
    rowBgrToBgrxSsse3(src, dst, count);
  else
    rowBgrToBgrxPlain(src, dst, count);
}

void rowClearFourthByte(const uint8_t* src, uint8_t* dst, size_t count) {
  rowClearFourthByteSse2(src, dst, count);
}

#else

void rowBgrToBgrx(const uint8_t* src, uint8_t* dst, size_t count) {
  rowBgrToBgrxPlain(src, dst, count);
}

void rowClearFourthByte(const uint8_t* src, uint8_t* dst, size_t count) {
  rowClearFourthBytePlain(src, dst, count);
}

#endif

}  // namespace qov
