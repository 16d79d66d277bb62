// The row copies: the SIMD forms give the plain twins' bytes at every row
// length (the group sizes and the pixels after the last group), and neither
// reads or writes past the row (the buffers are exactly one row long, which
// the sanitizer build checks).
#include "util/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
  }
  return b;
}

TEST(PixelRows, FastFormsGiveThePlainBytesAtEveryLength) {
  for (size_t count = 0; count <= 41; ++count) {
    const Bytes bgr = noise(count * 3, uint32_t(count));
    Bytes fast(count * 4, 0xAA), plain(count * 4, 0x55);
    qov::rowBgrToBgrx(bgr.data(), fast.data(), count);
    qov::rowBgrToBgrxPlain(bgr.data(), plain.data(), count);
    ASSERT_EQ(fast, plain) << count;
    for (size_t i = 0; i < count; ++i) {
      const Bytes expected = {bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2], 0};
      ASSERT_EQ(Bytes(plain.begin() + 4 * i, plain.begin() + 4 * i + 4), expected) << count;
    }

    const Bytes bgrx = noise(count * 4, uint32_t(count) + 100);
    qov::rowClearFourthByte(bgrx.data(), fast.data(), count);
    qov::rowClearFourthBytePlain(bgrx.data(), plain.data(), count);
    ASSERT_EQ(fast, plain) << count;
    Bytes inPlace = bgrx;
    qov::rowClearFourthByte(inPlace.data(), inPlace.data(), count);
    ASSERT_EQ(inPlace, plain) << count;
    for (size_t i = 0; i < count; ++i) {
      const Bytes expected = {bgrx[4 * i], bgrx[4 * i + 1], bgrx[4 * i + 2], 0};
      ASSERT_EQ(Bytes(plain.begin() + 4 * i, plain.begin() + 4 * i + 4), expected) << count;
    }
  }
}

}  // namespace
