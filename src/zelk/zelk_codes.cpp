/*
 * Builds a lookup table for each prefix code at compile time and reads the descriptions that pair
 * one table with an order of symbols. Decoding peeks 7 bits, takes a length and an index from the
 * table, and maps the index through the symbols. The tables are constant and shared, while each
 * description holds its own symbols, so reading one description leaves the others as they were.
 */
#include "zelk/zelk_codes.h"

#include <array>
#include <cstring>

namespace qov::zelk {

namespace {

// Codewords for index 0-15 of each code, bits in reading order.
constexpr const char* kCodewords[16][16] = {
    {"0000", "1000", "0100", "1100", "0010", "1010", "0110", "1110", "0001", "1001", "0101", "1101",
     "0011", "1011", "0111", "1111"},
    {"0", "1000", "11000", "10100", "11100", "10010", "11010", "10110", "11110", "11001", "10101",
     "11101", "10011", "11011", "10111", "11111"},
    {"00", "01", "1000", "1001", "10100", "10101", "10110", "10111", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"00", "010", "011", "1000", "1001", "1010", "10110", "10111", "11000", "11001", "11010",
     "11011", "11100", "11101", "11110", "11111"},
    {"000", "001", "010", "011", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011",
     "11100", "11101", "11110", "11111"},
    {"000", "001", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "1101",
     "11100", "11101", "11110", "11111"},
    {"00", "0100", "0101", "0110", "0111", "1000", "1001", "1010", "1011", "1100", "11010", "11011",
     "11100", "11101", "11110", "11111"},
    {"0", "100", "101", "11000", "11001", "11010", "110110", "110111", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "10", "11000", "11001", "110100", "110101", "110110", "110111", "111000", "111001",
     "111010", "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "1010", "1011", "11000", "11001", "11010", "11011", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "100", "1010", "1011", "11000", "11001", "11010", "11011", "11100", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "1000", "1001", "1010", "1011", "11000", "11001", "11010", "11011", "11100", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"00", "01", "10", "11000", "11001", "11010", "110110", "110111", "111000", "111001", "111010",
     "111011", "111100", "111101", "111110", "111111"},
    {"0", "100", "101", "110", "111000", "111001", "111010", "111011", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"0", "100", "101", "110", "11100", "111010", "1110110", "1110111", "1111000", "1111001",
     "1111010", "1111011", "1111100", "1111101", "1111110", "1111111"},
    {"00", "01", "100", "101", "110", "111000", "111001", "111010", "111011", "111100", "1111010",
     "1111011", "1111100", "1111101", "1111110", "1111111"},
};

using Tables = std::array<std::array<ZelkCodeEntry, 1u << kZelkCodeBits>, 16>;

// Every 7-bit peek whose first bits are a codeword maps to that codeword;
// the codes are complete, so every entry is filled.
constexpr Tables buildTables() {
  // The first bit read is the lowest bit of the table index. In code 1, index 1 is "1000", so v is
  // 1 and len is 4; the 3 bits left over give 8 entries, 1, 17, 33 and so on up to 113. Each of
  // them holds length 4, so the decoder skips just the codeword and leaves the other peeked bits
  // for the next value.
  Tables t{};
  for (uint32_t c = 0; c < 16; ++c)
    for (uint32_t i = 0; i < 16; ++i) {
      const char* w = kCodewords[c][i];
      uint32_t len = 0, v = 0;
      for (; w[len]; ++len)
        v |= uint32_t(w[len] - '0') << len;
      for (uint32_t rest = 0; rest < (1u << (kZelkCodeBits - len)); ++rest)
        t[c][v | rest << len] = {static_cast<uint8_t>(len), static_cast<uint8_t>(i)};
    }
  return t;
}

constexpr Tables kTables = buildTables();

}  // namespace

// The mask keeps the index in range. The table has static storage, so a description can keep the
// pointer and never frees it.
const ZelkCodeEntry* zelkCodeTable(uint32_t code) {
  return kTables[code & 15].data();
}

void zelkReadDescription(ZelkBits& bits, ZelkCodeDescription& d) {
  const uint32_t code = bits.bits(4);
  d.table = zelkCodeTable(code);
  // Starts from the identity order, which the merge passes rearrange and code 0 keeps as it is.
  for (uint32_t i = 0; i < 16; ++i)
    d.symbols[i] = static_cast<uint8_t>(i);
  // Code 0 has sixteen 4-bit codewords, and with the identity order each decodes to its own value,
  // lowest bit first: "0100" gives 2. No further bits are read for it.
  if (code == 0) return;
  if (bits.bit()) {
    // The first n + 1 entries listed, then the symbols not listed in
    // increasing order, cut to 16 entries when a symbol was listed twice.
    const uint32_t listed = bits.bits(3) + 1;
    // Marks the listed symbols so that the loop below adds only the rest. Listing 5 and 2 gives 5,
    // 2, 0, 1, 3, 4, 6 and so on. Listing 5 twice leaves 15 symbols for 14 places, so 15 is
    // dropped and has no codeword in this description.
    bool seen[16] = {};
    uint32_t k = 0;
    for (uint32_t i = 0; i < listed; ++i) {
      const uint32_t s = bits.bits(4);
      d.symbols[k++] = static_cast<uint8_t>(s);
      seen[s] = true;
    }
    for (uint32_t s = 0; s < 16 && k < 16; ++s)
      if (!seen[s]) d.symbols[k++] = static_cast<uint8_t>(s);
    return;
  }
  // Merge passes with run sizes 1, 2, 4, 8: a bit picks from the first run
  // (0) or the second (1) while both have entries left.
  const uint32_t passes = bits.bits(2) + 1;
  // A pass writes here because its inputs are still being read from d.symbols.
  uint8_t merged[16];
  for (uint32_t p = 0, size = 1; p < passes; ++p, size *= 2) {
    // Merges neighbouring runs in pairs. With size 1, a bit of 1 turns the pair 0, 1 into 1, 0,
    // and a bit of 0 keeps it. After p passes a symbol has moved only within its block of 2^p
    // entries, so it takes all four passes to mix the whole table.
    for (uint32_t start = 0; start < 16; start += 2 * size) {
      uint32_t a = start, b = start + size, out = start;
      const uint32_t aEnd = start + size, bEnd = start + 2 * size;
      while (a < aEnd && b < bEnd)
        merged[out++] = bits.bit() ? d.symbols[b++] : d.symbols[a++];
      // Once one run is used up, the rest of the other is copied without reading bits, so the
      // number of bits in a pass depends on the choices made.
      while (a < aEnd)
        merged[out++] = d.symbols[a++];
      while (b < bEnd)
        merged[out++] = d.symbols[b++];
    }
    // The next pass merges the runs this one produced. Entries are only moved, so the result still
    // holds each of 0-15 once.
    std::memcpy(d.symbols, merged, 16);
  }
}

}  // namespace qov::zelk
