// The bit reader of a Zelk plane: the plane's bytes as little-endian 32-bit
// words, each word's bits taken least significant first, a word loaded only
// when a bit is needed and the loaded one has none left. It is bounded: a
// word that starts at or past the end loads as zeros and sets the sticky
// `out` flag, which the plane decoding checks once per band; a last word cut
// by the end is loaded with zeros for its missing bytes.
#pragma once

#include <cstdint>

namespace qov::zelk {

struct ZelkBits {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // bytes readable at data
  uint32_t next = 0;  // byte offset of the next word to load
  uint32_t word = 0;  // the loaded word's bits not yet taken, next one in bit 0
  uint32_t left = 0;  // how many bits of `word` are not yet taken
  bool out = false;   // a word past the end was needed

  ZelkBits() = default;
  ZelkBits(const uint8_t* d, uint32_t n) : data(d), size(n) {}

  // The word at byte offset `at`, without loading it.
  uint32_t wordAt(uint32_t at) const {
    if (at >= size) return 0;
    if (size - at >= 4)
      return data[at] | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
             uint32_t{data[at + 3]} << 24;
    uint32_t w = 0;
    for (uint32_t i = 0; at + i < size; ++i)
      w |= uint32_t{data[at + i]} << (8 * i);
    return w;
  }

  void load() {
    if (next >= size) out = true;
    word = wordAt(next);
    next += 4;
    left = 32;
  }

  uint32_t bit() {
    if (left == 0) load();
    const uint32_t b = word & 1;
    word >>= 1;
    --left;
    return b;
  }

  // An n-bit field (n 0-16), the first bit read as its bit 0.
  uint32_t bits(uint32_t n) {
    if (n == 0) return 0;
    if (n <= left) {
      const uint32_t v = word & ((1u << n) - 1);
      word >>= n;
      left -= n;
      return v;
    }
    // The field straddles two words.
    const uint32_t have = left;
    uint32_t v = word;
    load();
    const uint32_t rest = n - have;
    v |= (word & ((1u << rest) - 1)) << have;
    word >>= rest;
    left -= rest;
    return v;
  }

  // The next n bits (n up to 16) as a field, without taking them; bits past
  // the end read as zeros here and are flagged only when taken.
  uint32_t peek(uint32_t n) const {
    uint32_t v = word;
    // left < n <= 16, so the shift stays below 32.
    if (left < n) v |= wordAt(next) << left;
    return v & ((1u << n) - 1);
  }

  // Takes n bits already seen with peek.
  void skip(uint32_t n) { bits(n); }

  // Byte offset of the first word not loaded.
  uint32_t position() const { return next; }
};

}  // namespace qov::zelk
