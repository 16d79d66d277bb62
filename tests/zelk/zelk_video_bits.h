// Zelk video bit streams written by hand for tests: a writer of fields
// least significant bit first into little-endian 32-bit words, the widths
// of the bundles' count fields, and an all-skip plane and frame.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace zelktest {

class BitWriter {
 public:
  // An n-bit field, its bit 0 first.
  BitWriter& put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      bit(value >> i & 1);
    return *this;
  }
  BitWriter& bit(uint32_t b) {
    if (bits_ % 32 == 0) bytes_.resize(bytes_.size() + 4, 0);
    if (b & 1) bytes_[bits_ / 8] |= static_cast<unsigned char>(1u << (bits_ % 8));
    ++bits_;
    return *this;
  }
  // A codeword given as its bits in reading order ("0110").
  BitWriter& code(const std::string& bits) {
    for (char c : bits)
      bit(c == '1');
    return *this;
  }
  // Whole words: what a decoder loads.
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  uint32_t bitCount() const { return bits_; }

 private:
  std::vector<unsigned char> bytes_;
  uint32_t bits_ = 0;
};

// Count field widths of a plane `w` pixels wide, in refill order: block
// types, sub-block types, colours, patterns, x, y, intra DC, inter DC, runs.
struct CountBits {
  uint32_t types, subTypes, colours, patterns, offsets, dc, runs;
};
inline CountBits countBits(uint32_t w) {
  auto width = [](uint32_t n) { return static_cast<uint32_t>(std::bit_width(n)); };
  const uint32_t b = w / 8;
  return {width(b + 511), width(w / 16 + 511), width(64 * b + 511), width(w + 511),
          width(b + 511), width(b + 511),      width(48 * b + 511)};
}

// The 23 code descriptions, all code 0 (identity): 92 zero bits.
inline void identityDescriptions(BitWriter& w) {
  for (int i = 0; i < 23; ++i)
    w.put(0, 4);
}

// Refill counts of 0 for every bundle after the block types.
inline void endOtherBundles(BitWriter& w, const CountBits& c) {
  w.put(0, c.subTypes).put(0, c.colours).put(0, c.patterns).put(0, c.offsets).put(0, c.offsets);
  w.put(0, c.dc).put(0, c.dc).put(0, c.runs);
}

// A plane of `w` x `h` (multiples of 8) whose every block has `type` (one
// that reads nothing: skip, or 10-15).
inline std::vector<unsigned char> uniformPlane(uint32_t w, uint32_t h, uint32_t type = 0) {
  BitWriter b;
  identityDescriptions(b);
  const CountBits c = countBits(w);
  for (uint32_t band = 0; band < h / 8; ++band) {
    b.put(w / 8, c.types).bit(1).put(type, 4);
    if (band == 0) endOtherBundles(b, c);
  }
  return b.bytes();
}

// A plane whose every block is a fill block of `colour`.
inline std::vector<unsigned char> fillPlane(uint32_t w, uint32_t h, uint32_t colour) {
  BitWriter b;
  identityDescriptions(b);
  const CountBits c = countBits(w);
  for (uint32_t band = 0; band < h / 8; ++band) {
    b.put(w / 8, c.types).bit(1).put(6, 4);
    if (band == 0) b.put(0, c.subTypes);
    b.put(w / 8, c.colours).bit(1).put(colour >> 4, 4).put(colour & 15, 4);
    if (band == 0) {
      b.put(0, c.patterns).put(0, c.offsets).put(0, c.offsets);
      b.put(0, c.dc).put(0, c.dc).put(0, c.runs);
    }
  }
  return b.bytes();
}

inline void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}
inline void append32(std::vector<unsigned char>& to, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    to.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A whole frame's video data made of the given planes: the alpha item when
// `alpha` is not empty, the luma length in version "i" (with `lumaExtra`
// bytes after the luma plane inside the luma item), the chroma planes
// unless they are empty.
inline std::vector<unsigned char> frameOf(char version, const std::vector<unsigned char>& alpha,
                                          const std::vector<unsigned char>& luma,
                                          const std::vector<unsigned char>& cr,
                                          const std::vector<unsigned char>& cb,
                                          const std::vector<unsigned char>& lumaExtra = {}) {
  std::vector<unsigned char> v;
  if (!alpha.empty()) {
    append32(v, static_cast<uint32_t>(alpha.size() + 4));
    append(v, alpha);
  }
  if (version == 'i') append32(v, static_cast<uint32_t>(luma.size() + lumaExtra.size() + 4));
  append(v, luma);
  append(v, lumaExtra);
  append(v, cr);
  append(v, cb);
  return v;
}

// An all-skip frame for a movie of `width` x `height`.
inline std::vector<unsigned char> skipFrame(char version, uint32_t width, uint32_t height,
                                            bool alpha, bool grey) {
  auto r8 = [](uint32_t v) { return (v + 7) & ~7u; };
  const std::vector<unsigned char> y = uniformPlane(r8(width), r8(height));
  const std::vector<unsigned char> c =
      grey ? std::vector<unsigned char>{} : uniformPlane(r8((width + 1) / 2), r8((height + 1) / 2));
  return frameOf(version, alpha ? y : std::vector<unsigned char>{}, y, c, c);
}

}  // namespace zelktest
