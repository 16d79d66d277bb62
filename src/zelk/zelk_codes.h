// The Zelk video's sixteen fixed prefix codes and the per-plane code
// descriptions built on them. A description picks one code and maps the
// codeword's index (0-15) through a symbol table of 16 entries.
#pragma once

#include <cstdint>

#include "zelk/zelk_bits.h"

namespace qov::zelk {

// One entry of a code's lookup table, indexed by the next 7 bits.
struct ZelkCodeEntry {
  uint8_t length;  // codeword bits
  uint8_t index;   // 0-15
};

constexpr uint32_t kZelkCodeBits = 7;  // the longest codeword
// Lookup table of prefix code `code` (0-15): 128 entries.
const ZelkCodeEntry* zelkCodeTable(uint32_t code);

struct ZelkCodeDescription {
  const ZelkCodeEntry* table;
  uint8_t symbols[16];
};

// Reads a description: a 4-bit code number, then (unless it is 0) its
// symbol order, either listed or as merge passes over 0-15. A description
// that lists a symbol twice still yields 16 entries.
void zelkReadDescription(ZelkBits& bits, ZelkCodeDescription& d);

// Decodes one value: two table look-ups.
inline uint32_t zelkDecode(ZelkBits& bits, const ZelkCodeDescription& d) {
  const ZelkCodeEntry e = d.table[bits.peek(kZelkCodeBits)];
  bits.skip(e.length);
  return d.symbols[e.index];
}

}  // namespace qov::zelk
