// Row copies between the pixel layouts that frames come in and the 32-bit
// layout the library hands on (bytes blue, green, red and a fourth byte).
// They run once per row of every frame of a movie, so each has a SIMD form
// chosen once at run time and a plain twin that gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qov {

// A pixel's 4 bytes as one word, and back.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the library runs on little-endian machines only
}

inline void store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// `count` pixels of 3 bytes (blue, green, red) to 4 bytes, the fourth 0.
void rowBgrToBgrx(const uint8_t* src, uint8_t* dst, size_t count);
// `count` pixels of 4 bytes, copied with the fourth byte set to 0. `src` and
// `dst` may be the same row.
void rowClearFourthByte(const uint8_t* src, uint8_t* dst, size_t count);

// The plain twins, for the tests that compare the two.
void rowBgrToBgrxPlain(const uint8_t* src, uint8_t* dst, size_t count);
void rowClearFourthBytePlain(const uint8_t* src, uint8_t* dst, size_t count);

}  // namespace qov
