// The bit reader of every Quintor stream: bytes in order, bit 0 of each byte
// first, over a bounded range. Bits past the end read as zeros; the reader
// never touches a byte outside [data, end) and remembers whether a zero from
// past the end was consumed.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qov::quintor {

class QuintBits {
 public:
  QuintBits(const uint8_t* data, const uint8_t* end)
      : p_(data), end_(data && end > data ? end : data) {}

  // Tops the accumulator up to at least 56 bits: eight bytes at a time while
  // eight are left, then byte by byte, then zero bytes.
  // Always inlined, as is everything the decoders call per value: a reader
  // whose address reaches a call cannot stay in registers.
  [[gnu::always_inline]] void refill() {
    if (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, 8);
      word = toLittle(word);
      // The bits above avail_ after the OR belong to the byte at the new p_,
      // which the next refill ORs in at the same place again.
      acc_ |= word << avail_;
      p_ += (63 - avail_) >> 3;
      avail_ |= 56;
      return;
    }
    while (avail_ <= 56) {
      uint64_t byte = 0;
      if (p_ < end_)
        byte = *p_++;
      else
        zeroBits_ += 8;
      acc_ |= byte << avail_;
      avail_ += 8;
    }
  }

  // Makes at least n bits (n <= 56) available to peek and skip.
  [[gnu::always_inline]] void ensure(unsigned n) {
    if (avail_ < n) refill();
  }
  // The next n bits (n <= 32) without consuming them; ensure() first.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1)); }
  void skip(unsigned n) {
    acc_ >>= n;
    avail_ -= n;
  }
  uint32_t bits(unsigned n) {
    ensure(n);
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  uint32_t bit() { return bits(1); }

  // Bits held: peek and skip may use this many without ensure().
  unsigned available() const { return avail_; }
  // Looks the next bits up in a table whose entries hold the bits they take
  // in bits 0-5, and skips those bits. The reader must hold at least the
  // index width and every entry's bit count.
  template <typename Entry>
  Entry lookup(const Entry* table, uint32_t mask) {
    const Entry e = table[acc_ & mask];
    acc_ >>= e & 63;
    avail_ -= static_cast<unsigned>(e & 63);
    return e;
  }

  // True once a bit from past the end has been consumed.
  bool overrun() const { return zeroBits_ > avail_; }

 private:
  static uint64_t toLittle(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
      return w;
    } else {
      return __builtin_bswap64(w);
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t acc_ = 0;
  unsigned avail_ = 0;     // valid bits in acc_, lowest first
  uint64_t zeroBits_ = 0;  // zero bits appended past the end so far
};

}  // namespace qov::quintor
