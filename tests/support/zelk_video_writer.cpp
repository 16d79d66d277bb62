/*
 * Turns descriptions of blocks into the video bytes of a Zelk frame and, separately, into the
 * pixels expected from decoding them. PlaneWriter walks a plane band by band, sorts what the
 * blocks need into bundles, and writes each bundle's refill ahead of the band that draws on it;
 * zelkVideoData joins the planes. zelkExpectedPictures paints the same descriptions through
 * zelkModelPlane without touching the bit stream. The fixtures at the end draw their blocks from a
 * seeded generator, so the order of the draws decides their contents.
 */
#include "support/zelk_video_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qovtest {

// ---- the bit stream ------------------------------------------------------

void ZelkBitWriter::put(uint32_t value, unsigned n) {
  // The lowest bit goes first, so put(5, 3) appends 1, 0, 1. Bits of the value above n are dropped
  // silently, which is why callers check their ranges first; n must not exceed 32.
  for (unsigned i = 0; i < n; ++i)
    bits_.push_back((value >> i) & 1);
}

// The count is cut to the bits there are. writeResidue passes a smaller one to drop the tail of a
// body it has already written.
void ZelkBitWriter::append(const ZelkBitWriter& other, size_t count) {
  bits_.insert(
      bits_.end(), other.bits_.begin(),
      other.bits_.begin() + static_cast<std::ptrdiff_t>(std::min(count, other.bits_.size())));
}

Bytes ZelkBitWriter::words() const {
  // The length is rounded up to whole 32-bit words and the spare bits stay 0, so 33 bits make 8
  // bytes. Bit i lands in byte i / 8 at place i % 8, and the 1, 0, 1 of put(5, 3) reads back as 5.
  Bytes out((bits_.size() + 31) / 32 * 4, 0);
  for (size_t i = 0; i < bits_.size(); ++i)
    if (bits_[i]) out[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
  return out;
}

namespace {

// The row is the code number, the column a place in the description's table, and the characters
// are in stream order. Within a row the lengths never fall, so symbols early in a table cost the
// fewest bits. No codeword of a row begins another, which lets a reader tell where one ends. Row 0
// is the place itself in 4 bits, lowest first.
const char* const kCodewords[16][16] = {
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

// Thrown for a description that the stream's fields cannot hold, so that a bad test input ends
// there and no half-written plane is returned.
[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument("zelk video writer: " + why);
}

// The merge passes of a description, taking the choices from `bits` (0 when
// they run out); `used` receives how many choices were taken.
std::array<uint8_t, 16> mergeTable(unsigned passes, const std::vector<bool>& bits, size_t& used) {
  std::array<uint8_t, 16> list{};
  for (unsigned i = 0; i < 16; ++i)
    list[i] = static_cast<uint8_t>(i);
  used = 0;
  // The list starts in order, and each pass merges neighbouring runs of s symbols into runs of 2s;
  // four passes join all 16, and a fifth would read past the end. A choice of 1 takes from the
  // second run. One pass with the choices 1, 0 starts the list 1, 0, 2, 3.
  for (unsigned pass = 0, s = 1; pass < passes; ++pass, s *= 2) {
    std::array<uint8_t, 16> out{};
    unsigned o = 0;
    for (unsigned k = 0; k < 16; k += 2 * s) {
      unsigned a = k, b = k + s;
      const unsigned aEnd = k + s, bEnd = k + 2 * s;
      while (a < aEnd && b < bEnd) {
        const bool second = used < bits.size() && bits[used];
        // Counted even when `bits` has run out, because the stream holds a bit for each comparison
        // whether or not the test gave one.
        ++used;
        out[o++] = second ? list[b++] : list[a++];
      }
      // Once one run is empty the rest of the other follows without a choice, so the number of
      // bits depends on the choices themselves.
      while (a < aEnd)
        out[o++] = list[a++];
      while (b < bEnd)
        out[o++] = list[b++];
    }
    list = out;
  }
  return list;
}

}  // namespace

const char* zelkPrefixCodeword(unsigned code, unsigned index) {
  return kCodewords[code & 15][index & 15];
}

std::array<uint8_t, 16> ZelkCodeDescription::table() const {
  std::array<uint8_t, 16> t{};
  // Code 0 and an empty list both give the symbols in natural order. write() stores just the code
  // for the first and refuses the second.
  if (code == 0 || (form == Form::List && listed.empty())) {
    for (unsigned i = 0; i < 16; ++i)
      t[i] = static_cast<uint8_t>(i);
    return t;
  }
  if (form == Form::Merge) {
    size_t used = 0;
    return mergeTable(passes, mergeBits, used);
  }
  // Listed symbols come first and the missing ones follow in rising order: {5, 2} gives 5, 2, 0,
  // 1, 3, 4, 6 and so on. A symbol listed twice takes two places and pushes the highest unlisted
  // one out of the table, and encode() then refuses that one.
  unsigned n = 0;
  bool seen[16] = {};
  for (uint8_t s : listed) {
    t[n++] = s & 15;
    seen[s & 15] = true;
  }
  for (unsigned s = 0; s < 16 && n < 16; ++s)
    if (!seen[s]) t[n++] = static_cast<uint8_t>(s);
  return t;
}

// After the 4-bit code, code 0 has nothing more. Otherwise a form bit follows: 1 for a list, with
// its length less 1 in 3 bits and 4 bits a symbol; 0 for merging, with the passes less 1 in 2 bits
// and then the choices.
void ZelkCodeDescription::write(ZelkBitWriter& w) const {
  w.put(code, 4);
  if (code == 0) return;
  if (form == Form::List) {
    if (listed.empty() || listed.size() > 8) refuse("a listed description holds 1-8 symbols");
    w.putBit(true);
    w.put(static_cast<uint32_t>(listed.size() - 1), 3);
    for (uint8_t s : listed)
      w.put(s, 4);
    return;
  }
  if (passes < 1 || passes > 4) refuse("a merged description makes 1-4 passes");
  w.putBit(false);
  w.put(passes - 1u, 2);
  // A trial merge finds how many choices the passes ask for. Those the test left out are written
  // as 0, the value mergeTable assumed for them.
  size_t used = 0;
  mergeTable(passes, mergeBits, used);
  for (size_t i = 0; i < used; ++i)
    w.putBit(i < mergeBits.size() && mergeBits[i]);
}

// The symbol's place in the table picks the codeword, not the symbol. With code 2 and the list {5,
// 2}, symbol 5 costs the bits 0, 0, and symbol 0, now third, costs 1, 0, 0, 0.
void ZelkCodeDescription::encode(ZelkBitWriter& w, unsigned symbol) const {
  const std::array<uint8_t, 16> t = table();
  for (unsigned i = 0; i < 16; ++i)
    if (t[i] == symbol) {
      for (const char* c = zelkPrefixCodeword(code, i); *c; ++c)
        w.putBit(*c == '1');
      return;
    }
  refuse("symbol " + std::to_string(symbol) + " is not in the description's table");
}

// ---- tables --------------------------------------------------------------

const std::array<uint8_t, 64> kZelkScan = {
    0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15, 20, 21, 28, 29, 22, 23,
    30, 31, 16, 17, 24, 25, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59,
    18, 19, 26, 27, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

// Entry i of a path is the pixel, as row x 8 + column, that gets the i-th colour of a run block.
// Path 0 starts down the first column: 0, 8, 16. A path has to name all 64 pixels once, or
// paintAlone would leave some unpainted.
const std::array<std::array<uint8_t, 64>, 16> kZelkRunPaths = {{
    {0,  8,  16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9,  1,  2,  10, 18, 26, 34, 42,
     50, 58, 59, 51, 43, 35, 27, 19, 11, 3,  4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37,
     29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35, 27, 26, 25, 24, 16, 17,
     18, 19, 11, 10, 9,  8,  0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 20, 21, 22, 23,
     31, 30, 29, 28, 36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3,  2,  10, 9,  1,  0,  8,  16, 24, 32, 40, 48, 56, 57, 49,
     41, 42, 50, 58, 59, 51, 43, 35, 34, 33, 29, 21, 22, 30, 31, 23, 15, 7,  6,  14, 13, 5,
     4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3,  11, 2,  10, 1,  9,  0,  8,  16, 24, 17, 25, 18, 26, 19, 27, 35, 43, 34, 42, 33, 41,
     32, 40, 48, 56, 49, 57, 50, 58, 51, 59, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 28, 20, 29, 21, 30, 22, 31, 23, 15, 7,  14, 6,  13, 5,  12, 4},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52,
     45, 44, 37, 36, 35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0,  1,  2,  3,  8,  9,  10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 40, 41,
     42, 43, 48, 49, 50, 51, 56, 57, 58, 59, 4,  5,  6,  7,  12, 13, 14, 15, 20, 21, 22, 23,
     28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6,  7,  15, 14, 13, 5,  12, 4,  3,  11, 2,  10, 9,  1,  0,  8,  16, 24, 17, 25, 18, 26,
     19, 27, 20, 28, 21, 29, 22, 30, 23, 31, 39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42,
     33, 41, 32, 40, 49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 11, 10, 9,  8,  16, 17, 18, 19, 20, 21,
     22, 23, 31, 30, 29, 28, 27, 26, 25, 24, 32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44,
     43, 42, 41, 40, 48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0,  8,  9,  1,  2,  3,  11, 10, 18, 19, 27, 26, 25, 17, 16, 24, 32, 40, 41, 33, 34, 35,
     43, 42, 50, 49, 48, 56, 57, 58, 59, 51, 52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37,
     38, 46, 47, 39, 31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4,  5,  6,  14, 15, 7},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53,
     44, 45, 36, 37, 34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0,  8,  1,  9,  2,  10, 3,  11, 19, 27, 18, 26, 17, 25, 16, 24, 32, 40, 33, 41, 34, 42,
     35, 43, 51, 59, 50, 58, 49, 57, 48, 56, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 31, 23, 30, 22, 29, 21, 28, 20, 12, 4,  13, 5,  14, 6,  15, 7},
    {0,  8,  16, 24, 25, 26, 27, 19, 11, 3,  2,  1,  9,  17, 18, 10, 4,  12, 20, 28, 29, 30,
     31, 23, 15, 7,  6,  5,  13, 21, 22, 14, 36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37,
     45, 53, 54, 46, 32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0,  8,  9,  1,  2,  3,  11, 10, 19, 27, 26, 18, 17, 16, 24, 25, 33, 32, 40, 41, 42, 34,
     35, 43, 51, 59, 58, 50, 49, 57, 56, 48, 52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46,
     45, 44, 36, 37, 29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7,  6,  5,  13, 12, 4},
    {24, 16, 8,  0,  1,  2,  3,  11, 19, 27, 26, 25, 17, 10, 9,  18, 28, 20, 12, 4,  5,  6,
     7,  15, 23, 31, 30, 29, 21, 14, 13, 22, 60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61,
     53, 46, 45, 54, 56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0,  8,  9,  1,  2,  10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,  7,  6,  14, 15, 23, 22,
     21, 13, 5,  4,  12, 20, 28, 29, 30, 31, 63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44,
     36, 37, 38, 39, 56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0,  1,  8,  9,  16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 58, 59, 50, 51, 42, 43,
     34, 35, 26, 27, 18, 19, 10, 11, 2,  3,  4,  5,  12, 13, 20, 21, 28, 29, 36, 37, 44, 45,
     52, 53, 60, 61, 62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6,  7},
}};

namespace {

// Factors for quantiser 0 in units of 1/65536, by row x 8 + column, so 0x10000 stands for 1.
// zelkDequant takes them as they are and computes the rows for 1 to 15.
const int32_t kIntraRow0[64] = {
    0x10000, 0x16315, 0x14E7B, 0x16577, 0x10000, 0xEEDA,  0xBE80,  0x611E,  0x1E83D, 0x2A535,
    0x2F1E6, 0x2724C, 0x24102, 0x17F9B, 0x1083C, 0xA552,  0x2346F, 0x30EE5, 0x2C628, 0x27F20,
    0x21F88, 0x1DC53, 0x14819, 0xA743,  0x1FBFA, 0x2C096, 0x297B5, 0x23F32, 0x27FAD, 0x1F697,
    0x15A31, 0x9688,  0x1D000, 0x28396, 0x2346F, 0x1FBFA, 0x25000, 0x1AB6B, 0x12669, 0x8D43,
    0x19247, 0x1F9AA, 0x1DC53, 0x231B8, 0x1D122, 0x159B3, 0xEE1F,  0x75ED,  0x12F12, 0x1E06C,
    0x1C48C, 0x19748, 0x1490C, 0x10288, 0xE0F1,  0x72AD,  0xCB10,  0x119A8, 0x14E86, 0x122AF,
    0xF735,  0xEF51,  0xA4D8,  0x6517};

const int32_t kInterRow0[64] = {
    0x10000, 0x17946, 0x16363, 0x152A7, 0x12000, 0xE248,  0xA486,  0x53E0,  0x1A5A9, 0x248DC,
    0x243EC, 0x209EA, 0x1BBDA, 0x15CBC, 0xF036,  0x8095,  0x1B701, 0x260EB, 0x23D97, 0x20437,
    0x1B701, 0x16959, 0xF8E7,  0x7EE4,  0x19DE9, 0x23E1B, 0x21CCC, 0x1E6B4, 0x1B0B9, 0x153FD,
    0xEA30,  0x7763,  0x17000, 0x1FE6E, 0x1E0D1, 0x1B0B9, 0x18000, 0x12DB5, 0xCFD2,  0x6E5C,
    0x12DB5, 0x1A27B, 0x18A33, 0x1718D, 0x146D9, 0x100CE, 0xB0E4,  0x5A2D,  0xD87A,  0x14449,
    0x13178, 0x112EA, 0xE9CC,  0xB7B1,  0x8337,  0x42E5,  0x7B9A,  0xAB71,  0xAD08,  0x9BB9,
    0x846F,  0x6B85,  0x4A10,  0x2831};

// Weights in sixteenths, by row x 8 + column, which zelkDequant multiplies by kQuantScale for
// quantisers 1 to 15.
const uint8_t kIntraBase[64] = {16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27,
                                27, 27, 26, 26, 26, 29, 29, 29, 27, 27, 27, 26, 34, 34, 34, 29,
                                29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38, 37, 35, 35, 34,
                                35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};

const uint8_t kInterBase[64] = {16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21,
                                21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23,
                                23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25, 26, 26, 26, 26,
                                25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};

const double kQuantScale[16] = {1.0, 4.0 / 3.0, 5.0 / 3.0, 2.0,  8.0 / 3.0, 3.5,  4.0,  5.0,
                                6.0, 8.0,       12.0,      17.0, 22.0,      28.0, 34.0, 44.0};

// ---- the bundles of one plane --------------------------------------------

enum Bundle {
  // Refills are written in this order ahead of a band, so reordering the names would change the
  // stream.
  kTypes,
  kSubTypes,
  kColours,
  kPatterns,
  kXOffsets,
  kYOffsets,
  kIntraDc,
  kInterDc,
  kRuns,
  kBundles
};

// What one band takes from each bundle, and the fields its blocks read
// themselves, in walk order.
struct BandStreams {
  // Values wait here because a refill goes out before the band's own bits and starts with its
  // count, which is known only after the walk.
  std::array<std::vector<int>, kBundles> values;
  ZelkBitWriter fields;
};

// 0 needs no bits and 5 needs 3, so a pass count or width of 0 says that everything it covers is
// 0.
unsigned bitLength(uint32_t v) {
  return static_cast<unsigned>(std::bit_width(v));
}

// The walk over an entry list shared by coefficients and residues: a group
// is "significant" when it holds a position that gets its value in this
// pass, which the caller's predicate tells; `give` codes that value.
template <typename Significant, typename Give>
bool walkEntries(std::vector<std::pair<int, int>>& list, ZelkBitWriter& w, Significant sig,
                 Give give) {
  auto groupSig = [&](int p, int span) {
    for (int k = p; k < p + span && k < 64; ++k)
      if (sig(k)) return true;
    return false;
  };
  // The list lives on from pass to pass. An entry is a start position and a mode, for a group of
  // 20, 16, 4 or 1 positions, and {0, 0} marks one that is used up. The mark cannot clash with a
  // real entry, since the groups of 20 start at 4, 24 and 44.
  size_t i = 0;
  // Codes the four positions from p; returns false when the caller is done.
  auto codeFour = [&](int p) {
    for (int k = p; k < p + 4; ++k) {
      if (sig(k)) {
        // Here 0 says that the value follows and 1 says not yet, the reverse of the group bit
        // below.
        w.putBit(false);
        if (!give(k)) return false;
      } else {
        w.putBit(true);
        // A position still to come goes to the front, behind the walk, so it is next asked about
        // in the following pass. Stepping i keeps the walk on the entry it was at. Inserting at
        // the front reverses the order of such positions, and a reader has to keep its list the
        // same way.
        list.insert(list.begin(), {k, 3});
        ++i;
      }
    }
    return true;
  };
  while (i < list.size()) {
    // This has to be a copy: the entry is overwritten below, and codeFour's insertions move the
    // list under any reference.
    auto [p, mode] = list[i];
    if (p == 0 && mode == 0) {
      ++i;
      continue;
    }
    static constexpr int kSpan[4] = {20, 16, 4, 1};
    const bool bit = groupSig(p, kSpan[mode]);
    w.putBit(bit);
    if (!bit) {
      ++i;
      continue;
    }
    switch (mode) {
      case 0:
        // The group splits into four positions coded now and 16 that stay at i and are asked about
        // next in this same pass. For p = 4 that is 4-7 and then 8-23.
        list[i] = {p + 4, 1};
        if (!codeFour(p)) return false;
        break;
      case 1:
        // The first quarter takes over this entry and is visited next; the other three go to the
        // end and still come up in this pass.
        list[i] = {p, 2};
        list.push_back({p + 4, 2});
        list.push_back({p + 8, 2});
        list.push_back({p + 12, 2});
        break;
      case 2:
        // Marked as used up before codeFour runs, whose insertions would move the entry away from
        // index i.
        list[i] = {0, 0};
        ++i;
        if (!codeFour(p)) return false;
        break;
      default:
        list[i] = {0, 0};
        ++i;
        if (!give(p)) return false;
        break;
    }
  }
  return true;
}

// The AC coefficients (scan positions 1-63) of a transform block.
void writeCoefficients(ZelkBitWriter& w, const std::array<int16_t, 64>& natural) {
  // v[0] stays 0: the DC travels in a bundle of its own, and the predicate below leaves position 0
  // out.
  std::array<int, 64> v{};
  unsigned passes = 0;
  for (int k = 1; k < 64; ++k) {
    v[k] = natural[kZelkScan[k]];
    // 32768 would need 16 passes, one more than the 4-bit count can say.
    if (v[k] == -32768) refuse("coefficient magnitudes go up to 32767");
    passes = std::max(passes, bitLength(static_cast<uint32_t>(std::abs(v[k]))));
  }
  w.put(passes, 4);
  // The groups 4-23, 24-43 and 44-63 and three single positions cover 1-63 once each.
  std::vector<std::pair<int, int>> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
  std::array<bool, 64> given{};
  // Passes go from the highest bit plane down. A value comes in at the plane b of its top bit,
  // with its b lower bits and then its sign: -5 appears at b = 2 as a 1 in 2 bits, then a sign bit
  // of 1. Values not yet given are below twice 1 << b, which is why b bits are enough.
  for (int b = static_cast<int>(passes) - 1; b >= 0; --b) {
    auto sig = [&](int k) { return k > 0 && !given[k] && std::abs(v[k]) >= (1 << b); };
    auto give = [&](int k) {
      const int m = std::abs(v[k]);
      if (b > 0) w.put(static_cast<uint32_t>(m - (1 << b)), static_cast<unsigned>(b));
      w.putBit(v[k] < 0);
      given[k] = true;
      return true;
    };
    walkEntries(list, w, sig, give);
  }
}

// The residue of a residue block: its 7-bit change count, then the passes,
// cut right after the last change (where a reader stops).
void writeResidue(ZelkBitWriter& w, const std::array<int8_t, 64>& natural) {
  std::array<int, 64> r{};
  unsigned top = 0;
  for (int k = 0; k < 64; ++k) {
    r[k] = natural[kZelkScan[k]];
    if (r[k] == -128) refuse("residue values go from -127 to 127");
    top = std::max(top, bitLength(static_cast<uint32_t>(std::abs(r[k]))));
  }
  // The field names the top plane and cannot say that there is none, so an all-zero residue claims
  // plane 0 and writes group bits of 0.
  const unsigned e = top ? top - 1 : 0;
  ZelkBitWriter body;
  body.put(e, 3);
  std::vector<std::pair<int, int>> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
  std::vector<int> nonzero;
  std::array<bool, 64> isNonzero{};
  size_t changes = 0, bitsAtLastChange = 0;
  // Unlike a coefficient, a residue value enters with its sign alone, and each later plane adds
  // one bit. -5 enters at mask 4, then sends 0 at mask 2 and 1 at mask 1. An entry and a refining
  // 1 each count as a change, so -5 makes two, as many as 5 has set bits.
  for (int mask = 1 << e; mask >= 1; mask >>= 1) {
    const std::vector<int> before = nonzero;
    // Values from earlier planes are refined before the walk brings in new ones, whose bit in this
    // plane is implied by their entering.
    for (int k : before) {
      const bool bit = (std::abs(r[k]) & mask) != 0;
      body.putBit(bit);
      if (bit) {
        ++changes;
        bitsAtLastChange = body.bitCount();
      }
    }
    auto sig = [&](int k) { return !isNonzero[k] && std::abs(r[k]) >= mask; };
    auto give = [&](int k) {
      body.putBit(r[k] < 0);
      isNonzero[k] = true;
      nonzero.push_back(k);
      ++changes;
      bitsAtLastChange = body.bitCount();
      return true;
    };
    walkEntries(list, body, sig, give);
  }
  // The 7-bit field holds the count less 1, so 128 is the most it can say. With no change at all
  // it holds 0 and the body goes out whole, there being no last change to cut at.
  if (changes > 128) refuse("a residue holds at most 128 changes");
  w.put(changes ? static_cast<uint32_t>(changes - 1) : 0, 7);
  w.append(body, changes ? bitsAtLastChange : body.bitCount());
}

class PlaneWriter {
 public:
  // Keeps a reference to the plane, which has to outlive the writer. Use one writer per plane: the
  // last high nibble starts at 0 for each and is not reset by write().
  PlaneWriter(const ZelkPlaneDesc& desc, bool oldColours) : desc_(desc), old_(oldColours) {
    if (desc.blocks.size() != size_t{desc.columns} * desc.bands || desc.columns == 0 ||
        desc.bands == 0)
      refuse("a plane needs columns x bands blocks");
    makeDescriptions();
  }

  Bytes write() {
    // All bands are walked first, since a refill may have to carry the values of a later band.
    std::vector<BandStreams> bands(desc_.bands);
    for (uint32_t b = 0; b < desc_.bands; ++b)
      walkBand(b, bands[b]);
    ZelkBitWriter w;
    for (const ZelkCodeDescription& d : descriptions_)
      d.write(w);
    // Per bundle: the values handed out so far, where the last refill
    // ends, and whether a count of 0 has ended its refilling.
    std::array<size_t, kBundles> handed{}, filledTo{};
    std::array<bool, kBundles> ended{};
    std::array<std::vector<int>, kBundles> all;
    std::array<std::vector<size_t>, kBundles> bandEnd;
    for (int k = 0; k < kBundles; ++k)
      for (const BandStreams& s : bands) {
        all[k].insert(all[k].end(), s.values[k].begin(), s.values[k].end());
        bandEnd[k].push_back(all[k].size());
      }
    for (uint32_t b = 0; b < desc_.bands; ++b) {
      for (int k = 0; k < kBundles; ++k) {
        // A bundle is filled again only when its values are spent, and its count of 0 is written
        // once. With 0, 0 and 5 values in three bands, the 5 go out before band 0 and the other
        // bands write nothing for it. With 5, 0 and 0, band 1 writes the 0 and band 2 nothing.
        if (handed[k] < filledTo[k] || ended[k]) continue;
        // A refill carries this band's values, or when it takes none those
        // of the bands up to the next that does, so that no count of 0 ends
        // the bundle while values are still to come.
        size_t end = handed[k];
        for (uint32_t later = b; later < desc_.bands && end == handed[k]; ++later)
          end = bandEnd[k][later];
        const std::vector<int> values(all[k].begin() + static_cast<std::ptrdiff_t>(handed[k]),
                                      all[k].begin() + static_cast<std::ptrdiff_t>(end));
        refill(w, static_cast<Bundle>(k), values);
        ended[k] = values.empty();
        filledTo[k] = end;
      }
      w.append(bands[b].fields, bands[b].fields.bitCount());
      // Moves to the end of this band only, while filledTo may already lie further on.
      for (int k = 0; k < kBundles; ++k)
        handed[k] = bandEnd[k][b];
    }
    return w.words();
  }

 private:
  // Slots 2-17 are not given out here because putColour picks among them by the last high nibble.
  // The DC bundles are coded without a description and must not be asked for: the default would
  // hand them the one for runs.
  const ZelkCodeDescription& description(Bundle k) const {
    switch (k) {
      case kTypes:
        return descriptions_[0];
      case kSubTypes:
        return descriptions_[1];
      case kColours:
        return descriptions_[18];
      case kPatterns:
        return descriptions_[19];
      case kXOffsets:
        return descriptions_[20];
      case kYOffsets:
        return descriptions_[21];
      default:
        return descriptions_[22];
    }
  }

  // Description j of the plane (block types, sub-block types, 16 high
  // nibbles, colours, patterns, x, y, runs): the code numbers run through
  // all sixteen and the forms alternate, shifted by the coding style.
  void makeDescriptions() {
    // Twenty-three slots in steps of 1 take in all sixteen codes at any style. At style 0, slot 3
    // gets code 3 with 2 merge passes, and slot 4 gets code 4 with the list 4, 7, 10.
    for (unsigned j = 0; j < 23; ++j) {
      const unsigned s = j + desc_.codingStyle;
      ZelkCodeDescription d;
      d.code = static_cast<uint8_t>(s % 16);
      if (s % 2 == 0) {
        d.form = ZelkCodeDescription::Form::List;
        // Steps of 3 modulo 16 do not repeat within 8 symbols, so the list has no duplicates.
        for (unsigned t = 0; t <= (s / 2) % 8; ++t)
          d.listed.push_back(static_cast<uint8_t>((s * 5 + t * 3) % 16));
      } else {
        d.form = ZelkCodeDescription::Form::Merge;
        d.passes = static_cast<uint8_t>(1 + (s / 2) % 4);
        uint32_t x = 0x9E3779B9u * (s + 1);
        // Four passes can ask for up to 49 choices (8 + 12 + 14 + 15); past the 32 drawn here,
        // mergeTable and write() both take 0.
        for (unsigned t = 0; t < 32; ++t) {
          x = x * 1103515245u + 12345u;
          d.mergeBits.push_back((x >> 16) & 1);
        }
      }
      descriptions_.push_back(d);
    }
  }

  // The most values one refill may hold, which also fixes the width of its count. A plane of 16
  // columns allows 1535 colours, counted in 11 bits, and 527 offsets, counted in 10. A different
  // limit could change that width and shift every bit after it.
  uint32_t limit(Bundle k) const {
    const uint32_t w = desc_.columns * 8, b = desc_.columns;
    switch (k) {
      case kSubTypes:
        return w / 16 + 511;
      case kColours:
        return 64 * b + 511;
      case kPatterns:
        return w + 511;
      case kRuns:
        return 48 * b + 511;
      default:
        return b + 511;
    }
  }

  void putColour(ZelkBitWriter& w, int pixel) {
    unsigned v = static_cast<unsigned>(pixel);
    // The older form stores the distance from 128 in 7 bits under a sign bit: 200 becomes 0x48 and
    // 100 becomes 0x9C. Colour 0 would be at distance 128, which does not fit.
    if (old_) {
      if (pixel == 0) refuse("versions f, g and h cannot store the colour 0");
      v = pixel >= 128 ? static_cast<unsigned>(pixel - 128)
                       : 0x80u | static_cast<unsigned>(128 - pixel);
    }
    const unsigned high = v >> 4;
    // The previous colour's high nibble picks the description for this one, so colours have to be
    // written in stream order. The nibble carries over from one refill to the next.
    descriptions_[2 + lastHigh_].encode(w, high);
    lastHigh_ = high;
    descriptions_[18].encode(w, v & 15);
  }

  void putSigned(ZelkBitWriter& w, int v, const ZelkCodeDescription* d) {
    // A null description means a refill of one repeated value, whose magnitude goes in plain 4
    // bits. The sign follows only when the magnitude is not 0.
    const unsigned m = static_cast<unsigned>(std::abs(v));
    if (m > 15) refuse("offsets go from -15 to 15");
    if (d)
      d->encode(w, m);
    else
      w.put(m, 4);
    if (m) w.putBit(v < 0);
  }

  void putDcs(ZelkBitWriter& w, const std::vector<int>& values, bool inter) {
    const int first = values[0];
    if (!inter) {
      if (first < 0 || first > 2047) refuse("the first intra DC of a refill is 0-2047");
      w.put(static_cast<uint32_t>(first), 11);
    } else {
      if (std::abs(first) > 1023) refuse("the first inter DC of a refill is -1023 to 1023");
      w.put(static_cast<uint32_t>(std::abs(first)), 10);
      if (first) w.putBit(first < 0);
    }
    int last = first;
    // After the first value, steps go in groups of up to 8 that share one bit width. The intra
    // values 100, 103, 98 store 100 in 11 bits, then the width 3 and the steps 3 and -5, each as 3
    // bits and a sign. A width of 0 says that the whole group repeats the last value.
    for (size_t g = 1; g < values.size(); g += 8) {
      const size_t end = std::min(values.size(), g + 8);
      std::vector<int> d;
      unsigned s = 0;
      for (size_t i = g; i < end; ++i) {
        // Steps wrap at 16 bits: from -20000 to 20000 the step is stored as -25536, which gives
        // 20000 again when added in 16 bits. A step of 32768 is refused because the 4-bit width
        // ends at 15.
        int delta = static_cast<int16_t>(static_cast<uint16_t>(values[i] - last));
        if (delta == -32768) refuse("a DC step of 32768");
        d.push_back(delta);
        s = std::max(s, bitLength(static_cast<uint32_t>(std::abs(delta))));
        last = values[i];
      }
      w.put(s, 4);
      if (s == 0) continue;
      for (int delta : d) {
        w.put(static_cast<uint32_t>(std::abs(delta)), s);
        if (delta) w.putBit(delta < 0);
      }
    }
  }

  void putTypes(ZelkBitWriter& w, const std::vector<int>& values, const ZelkCodeDescription& d) {
    const bool same =
        std::all_of(values.begin(), values.end(), [&](int v) { return v == values[0]; });
    // One repeated type is stored in plain 4 bits, the one form that can hold 12 to 15; among
    // mixed values those symbols stand for repeats.
    w.putBit(same);
    if (same) {
      w.put(static_cast<uint32_t>(values[0]), 4);
      return;
    }
    // The type before the first counts as 0, so a mixed refill beginning with enough zeros can
    // open with a repeat symbol.
    int last = 0;
    for (size_t i = 0; i < values.size();) {
      if (values[i] == last) {
        size_t run = 0;
        while (i + run < values.size() && values[i + run] == last)
          ++run;
        size_t left = run;
        // The symbols 15, 14, 13 and 12 repeat the last type 32, 12, 8 and 4 times, and the
        // longest that fits is taken first. A run of 45 becomes 15, 14 and then the type itself
        // once.
        for (auto [symbol, n] : {std::pair{15, 32}, {14, 12}, {13, 8}, {12, 4}})
          while (left >= static_cast<size_t>(n)) {
            d.encode(w, static_cast<unsigned>(symbol));
            left -= static_cast<size_t>(n);
          }
        i += run - left;
        for (; left; --left, ++i)
          d.encode(w, static_cast<unsigned>(last));
        continue;
      }
      if (values[i] >= 12) refuse("types 12-15 are only coded by a refill of one value");
      d.encode(w, static_cast<unsigned>(values[i]));
      last = values[i];
      ++i;
    }
  }

  void refill(ZelkBitWriter& w, Bundle k, const std::vector<int>& values) {
    const uint32_t n = limit(k);
    if (values.size() > n) refuse("a band needs more values than a refill holds");
    w.put(static_cast<uint32_t>(values.size()), bitLength(n));
    // The branches below read values[0], so an empty refill has to stop here, after its count of
    // 0.
    if (values.empty()) return;
    const bool same =
        std::all_of(values.begin(), values.end(), [&](int v) { return v == values[0]; });
    switch (k) {
      case kTypes:
      case kSubTypes:
        putTypes(w, values, description(k));
        break;
      case kColours:
        w.putBit(same);
        if (same)
          putColour(w, values[0]);
        else
          for (int v : values)
            putColour(w, v);
        break;
      case kPatterns:
        for (int v : values) {
          // The low nibble goes first. It holds the left four pixels of the row, as paintAlone
          // takes bit 0 for column 0.
          description(k).encode(w, static_cast<unsigned>(v) & 15);
          description(k).encode(w, static_cast<unsigned>(v) >> 4);
        }
        break;
      case kXOffsets:
      case kYOffsets:
        w.putBit(same);
        if (same)
          putSigned(w, values[0], nullptr);
        else
          for (int v : values)
            putSigned(w, v, &description(k));
        break;
      case kIntraDc:
      case kInterDc:
        putDcs(w, values, k == kInterDc);
        break;
      default:
        w.putBit(same);
        if (same)
          w.put(static_cast<uint32_t>(values[0]), 4);
        else
          for (int v : values)
            description(k).encode(w, static_cast<unsigned>(v));
        break;
    }
  }

  void motion(const ZelkBlock& blk, uint32_t c, uint32_t b, BandStreams& s) {
    // The whole 8 x 8 source has to lie inside the plane, so a block in column 0 cannot take a
    // negative dx. The limit of 15 on each offset is left to putSigned.
    const int x = static_cast<int>(c * 8) + blk.dx, y = static_cast<int>(b * 8) + blk.dy;
    if (x < 0 || y < 0 || x + 8 > static_cast<int>(desc_.columns * 8) ||
        y + 8 > static_cast<int>(desc_.bands * 8))
      refuse("a motion vector points outside the previous plane");
    s.values[kXOffsets].push_back(blk.dx);
    s.values[kYOffsets].push_back(blk.dy);
  }

  // The contents of a block of `kind` that do not depend on its place.
  void contents(const ZelkBlock& blk, unsigned kind, BandStreams& s) {
    auto& colours = s.values[kColours];
    switch (kind) {
      case kZelkRun: {
        // The path and the flag of each run go into the band's fields, the lengths and colours
        // into bundles. Only the order within each of these matters, and it has to be the order of
        // the walk.
        s.fields.put(blk.path & 15u, 4);
        unsigned painted = 0;
        for (const ZelkRun& run : blk.runs) {
          // Runs end once 63 pixels are reached. Stopping at exactly 63 leaves one pixel, which
          // takes a lone colour without a run; stopping at 64 leaves nothing. Runs of 16, 16, 16
          // and 15 therefore need lastColour, and a fifth run is refused.
          if (painted >= 63) refuse("runs past the 63rd pixel");
          if (run.length < 1 || run.length > 16 || painted + run.length > 64 ||
              run.colours.size() != (run.single ? 1u : run.length))
            refuse("a run of 1-16 pixels with one colour or a colour each");
          s.fields.putBit(run.single);
          s.values[kRuns].push_back(run.length - 1);
          colours.insert(colours.end(), run.colours.begin(), run.colours.end());
          painted += run.length;
        }
        if (painted < 63) refuse("the runs of a run block add up to 63 or 64 pixels");
        if (painted == 63) colours.push_back(blk.lastColour);
        break;
      }
      case kZelkIntra:
        // The DC goes to a bundle, where it is coded as a step from the block before. In the
        // fields, the quantiser comes after the AC values.
        s.values[kIntraDc].push_back(blk.coefficients[0]);
        writeCoefficients(s.fields, blk.coefficients);
        s.fields.put(blk.quant & 15u, 4);
        break;
      case kZelkFill:
        colours.push_back(blk.colour);
        break;
      case kZelkPattern:
        colours.push_back(blk.colours[0]);
        colours.push_back(blk.colours[1]);
        s.values[kPatterns].insert(s.values[kPatterns].end(), blk.pattern.begin(),
                                   blk.pattern.end());
        break;
      case kZelkRaw:
        colours.insert(colours.end(), blk.raw.begin(), blk.raw.end());
        break;
      default:
        break;
    }
  }

  void walkBand(uint32_t b, BandStreams& s) {
    for (uint32_t c = 0; c < desc_.columns; ++c) {
      const ZelkBlock& blk = desc_.at(c, b);
      s.values[kTypes].push_back(blk.type);
      switch (blk.type) {
        case kZelkScaled:
          if (c + 1 >= desc_.columns) refuse("a scaled block in the last block column");
          // A scaled block covers two columns and two bands, so the neighbour column is passed
          // over in both. The odd band stores just the type, because the sub-type and contents
          // went out with the even band above.
          ++c;
          if (b % 2) break;
          if (b + 1 >= desc_.bands) refuse("a scaled block in the last band");
          s.values[kSubTypes].push_back(blk.subType);
          contents(blk, blk.subType, s);
          break;
        case kZelkMotion:
          motion(blk, c, b, s);
          break;
        case kZelkResidue:
          motion(blk, c, b, s);
          writeResidue(s.fields, blk.residue);
          break;
        case kZelkInter:
          motion(blk, c, b, s);
          s.values[kInterDc].push_back(blk.coefficients[0]);
          writeCoefficients(s.fields, blk.coefficients);
          s.fields.put(blk.quant & 15u, 4);
          break;
        default:
          contents(blk, blk.type, s);
          break;
      }
    }
  }

  const ZelkPlaneDesc& desc_;
  bool old_;
  std::vector<ZelkCodeDescription> descriptions_;
  unsigned lastHigh_ = 0;
};

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void appendBytes(Bytes& out, const Bytes& in) {
  out.insert(out.end(), in.begin(), in.end());
}

// ---- the model -----------------------------------------------------------

uint32_t asr(uint32_t v, unsigned n) {
  // The cast makes the shift keep the sign: 0xFFFFFF00 shifted by 4 gives 0xFFFFFFF0. The model
  // otherwise stays with unsigned values because their overflow wraps, where signed overflow would
  // be undefined.
  return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
}

uint32_t mulShift(uint32_t a, uint32_t b) {
  // The product is cut to 32 bits before the shift, so large inputs wrap. Factors are in units of
  // 1/2048, which makes the 2896 of idctStep about 1.414.
  return asr(a * b, 11);
}

// The eight-point step, on wrapping 32-bit values.
void idctStep(const uint32_t s[8], uint32_t d[8]) {
  // The place of each shift decides the rounding, so an algebraically equal form could give
  // slightly different pixels. With only s[0] set, the b terms are all 0 and the eight outputs
  // equal s[0].
  const uint32_t A1 = 2896, A2 = 2217, A3 = 3784, A4 = static_cast<uint32_t>(-5352);
  const uint32_t a0 = s[0] + s[4], a1 = s[0] - s[4], a2 = s[2] + s[6],
                 a3 = mulShift(A1, s[2] - s[6]);
  const uint32_t a4 = s[5] + s[3], a5 = s[5] - s[3], a6 = s[1] + s[7], a7 = s[1] - s[7];
  const uint32_t b0 = a4 + a6, b1 = mulShift(A3, a5 + a7);
  const uint32_t b2 = mulShift(A4, a5) - b0 + b1;
  const uint32_t b3 = mulShift(A1, a6 - a4) - b2;
  const uint32_t b4 = mulShift(A2, a7) + b3 - b1;
  d[0] = a0 + a2 + b0;
  d[1] = a1 + a3 - a2 + b2;
  d[2] = a1 - a3 + a2 + b3;
  d[3] = a0 - a2 - b4;
  d[4] = a0 - a2 + b4;
  d[5] = a1 - a3 + a2 - b3;
  d[6] = a1 + a3 - a2 - b2;
  d[7] = a0 + a2 - b0;
}

using Block8 = std::array<uint8_t, 64>;

// The 8x8 pixels a block of `kind` paints by itself (run, intra, fill,
// pattern, raw); false for the kinds that paint nothing alone.
bool paintAlone(const ZelkBlock& blk, unsigned kind, Block8& out) {
  // When the answer is false, `out` is left as it was, and zelkModelPlane leaves the plane's
  // pixels alone too.
  switch (kind) {
    case kZelkRun: {
      const auto& path = kZelkRunPaths[blk.path & 15];
      unsigned i = 0;
      for (const ZelkRun& run : blk.runs)
        for (unsigned k = 0; k < run.length && i < 64; ++k)
          out[path[i++]] = run.single ? run.colours[0] : run.colours[k];
      // i counts the painted pixels; lastColour is used only when the runs stop one short, the
      // same rule as in contents().
      if (i == 63) out[path[63]] = blk.lastColour;
      return true;
    }
    case kZelkIntra: {
      const auto t = zelkInverseTransform(blk.coefficients, false, blk.quant & 15u);
      // The low byte is kept without clamping, so 256 shows as 0 and -1 as 255.
      for (int i = 0; i < 64; ++i)
        out[i] = static_cast<uint8_t>(t[i]);
      return true;
    }
    case kZelkFill:
      out.fill(blk.colour);
      return true;
    case kZelkPattern:
      // Bit x of a row's byte picks the colour of column x: 0x01 gives the second colour at the
      // left edge and the first in the rest of the row.
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
          out[r * 8 + x] = blk.colours[(blk.pattern[r] >> x) & 1];
      return true;
    case kZelkRaw:
      out = blk.raw;
      return true;
    default:
      return false;
  }
}

ZelkPlanePixels blankPlane(const ZelkPlaneDesc& d, uint8_t value) {
  ZelkPlanePixels p;
  p.width = d.columns * 8;
  p.height = d.bands * 8;
  p.pixels.assign(size_t{p.width} * p.height, value);
  return p;
}

}  // namespace

// ---- public pieces -------------------------------------------------------

ZelkPlaneDesc::ZelkPlaneDesc(uint32_t c, uint32_t b, const ZelkBlock& block)
    : columns(c), bands(b), blocks(size_t{c} * b, block) {}

ZelkFrameDesc zelkUniformFrame(const ZelkVideoFormat& f, const ZelkBlock& block) {
  ZelkFrameDesc frame;
  frame.luma = ZelkPlaneDesc(f.lumaColumns(), f.lumaBands(), block);
  // A grey format gets no chroma blocks; zelkVideoData and zelkExpectedPictures skip those planes
  // under the same condition.
  if (!f.grey) {
    frame.chroma1 = ZelkPlaneDesc(f.chromaColumns(), f.chromaBands(), block);
    frame.chroma2 = frame.chroma1;
  }
  if (f.alpha) frame.alpha = frame.luma;
  return frame;
}

Bytes zelkPlaneData(const ZelkPlaneDesc& plane, bool oldColours) {
  return PlaneWriter(plane, oldColours).write();
}

Bytes zelkVideoData(const ZelkVideoFormat& f, const ZelkFrameDesc& frame) {
  const bool old = f.version != 'i';
  Bytes out;
  if (f.alpha) {
    const Bytes a = zelkPlaneData(frame.alpha, old);
    // The length counts its own 4 bytes, so it is the distance from this word to the start of the
    // luma part.
    put32(out, static_cast<uint32_t>(a.size() + 4));
    appendBytes(out, a);
  }
  const Bytes y = zelkPlaneData(frame.luma, old);
  // Only version i stores a luma length, and only there does padding reach the file. 100 bytes
  // with 3 pad words give 4 + 100 + 12 = 116, so chroma has to be found by this length and not by
  // where the luma bits end.
  if (!old) put32(out, static_cast<uint32_t>(4 + y.size() + 4 * f.lumaPadWords));
  appendBytes(out, y);
  if (!old) out.resize(out.size() + 4 * f.lumaPadWords, 0);
  if (!f.grey) {
    appendBytes(out, zelkPlaneData(frame.chroma1, old));
    appendBytes(out, zelkPlaneData(frame.chroma2, old));
  }
  return out;
}

ZelkMovie zelkVideoMovie(const ZelkVideoFormat& f, const std::vector<ZelkFrameDesc>& frames) {
  ZelkMovie m;
  m.version = f.version;
  m.width = f.width;
  m.height = f.height;
  m.headerFlags = f.headerFlags();
  for (const ZelkFrameDesc& fd : frames) {
    ZelkFrame fr;
    fr.key = fd.key;
    fr.video = zelkVideoData(f, fd);
    m.frames.push_back(std::move(fr));
  }
  return m;
}

int32_t zelkDequant(bool inter, unsigned q, unsigned i) {
  q &= 15;
  i &= 63;
  if (q == 0) return inter ? kInterRow0[i] : kIntraRow0[i];
  if (i == 0) return static_cast<int32_t>(std::lround(65536.0 * kQuantScale[q]));
  // The cosine factors of row and column are folded in here, which lets idctStep manage with five
  // multiplications. For intra, q = 3 and i = 36, row 4 and column 4 both give 1 and the weight is
  // 37, so the result is 65536 x 37 / 16 x 2 = 303104.
  auto w = [](unsigned k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0); };
  const double base = inter ? kInterBase[i] : kIntraBase[i];
  return static_cast<int32_t>(
      std::lround(65536.0 * w(i / 8) * w(i % 8) * base / 16.0 * kQuantScale[q]));
}

std::array<int32_t, 64> zelkInverseTransform(const std::array<int16_t, 64>& coefficients,
                                             bool inter, unsigned q) {
  uint32_t cols[64];
  for (int c = 0; c < 8; ++c) {
    uint32_t s[8], d[8];
    bool ac = false;
    for (int r = 0; r < 8; ++r) {
      const int i = r * 8 + c;
      // Factors have 16 fraction bits and the shift drops 11, so 5 remain: a DC of 800 at
      // quantiser 0 becomes 25600. Alone in its block it passes both steps unchanged, and the last
      // shift by 8 turns it into 100 for every pixel.
      s[r] = mulShift(static_cast<uint32_t>(int32_t{coefficients[i]}),
                      static_cast<uint32_t>(zelkDequant(inter, q, static_cast<unsigned>(i))));
      ac = ac || (r > 0 && coefficients[i] != 0);
    }
    // Without AC, idctStep would return eight copies of s[0] as well, so the shortcut changes no
    // result.
    if (ac)
      idctStep(s, d);
    else
      std::fill(d, d + 8, s[0]);
    for (int r = 0; r < 8; ++r)
      cols[r * 8 + c] = d[r];
  }
  std::array<int32_t, 64> out{};
  for (int r = 0; r < 8; ++r) {
    uint32_t d[8];
    idctStep(cols + r * 8, d);
    // Adding 127 and not 128 rounds an exact half down: 128 gives 0 and 129 gives 1.
    for (int c = 0; c < 8; ++c)
      out[r * 8 + c] = static_cast<int32_t>(asr(d[c] + 127, 8));
  }
  return out;
}

void zelkModelPlane(const ZelkPlaneDesc& desc, ZelkPlanePixels& plane,
                    const ZelkPlanePixels& previous) {
  // One pitch serves both planes, so they need the same width. `previous` may be `plane` itself,
  // and a block then sees what the blocks before it have painted.
  const uint32_t pitch = plane.width;
  // The source has to lie inside the plane; PlaneWriter::motion refuses any other when the same
  // description is written.
  auto copyFrom = [&](int x, int y, Block8& out) {
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        out[r * 8 + c] = previous.pixels[size_t(y + r) * pitch + size_t(x + c)];
  };
  for (uint32_t b = 0; b < desc.bands; ++b)
    for (uint32_t c = 0; c < desc.columns; ++c) {
      const ZelkBlock& blk = desc.at(c, b);
      const int bx = static_cast<int>(c * 8), by = static_cast<int>(b * 8);
      // The block is built here and stored at the end, so a source that overlaps it is read before
      // it changes.
      Block8 px{};
      bool write = true;
      switch (blk.type) {
        case kZelkSkip:
          copyFrom(bx, by, px);
          break;
        case kZelkScaled: {
          // The neighbour column is passed over in odd bands too, where nothing is painted because
          // the even band above has filled all 16 x 16 pixels. A sub-kind that paints nothing
          // leaves the pixels the plane already held.
          ++c;
          if (b % 2 || !paintAlone(blk, blk.subType, px)) break;
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              plane.pixels[size_t(by + y) * pitch + size_t(bx + x)] = px[(y / 2) * 8 + x / 2];
          write = false;
          break;
        }
        case kZelkMotion:
          copyFrom(bx + blk.dx, by + blk.dy, px);
          break;
        case kZelkResidue:
          copyFrom(bx + blk.dx, by + blk.dy, px);
          // The sum keeps its low byte: 250 + 10 gives 4.
          for (int i = 0; i < 64; ++i)
            px[i] = static_cast<uint8_t>(px[i] + blk.residue[i]);
          break;
        case kZelkInter: {
          copyFrom(bx + blk.dx, by + blk.dy, px);
          const auto t = zelkInverseTransform(blk.coefficients, true, blk.quant & 15u);
          for (int i = 0; i < 64; ++i)
            px[i] = static_cast<uint8_t>(px[i] + static_cast<uint32_t>(t[i]));
          break;
        }
        default:
          write = paintAlone(blk, blk.type, px);
          break;
      }
      // A scaled block must not reach the store below even when it painted nothing, as px would
      // then overwrite pixels that are to stay.
      if (blk.type == kZelkScaled || !write) continue;
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
          plane.pixels[size_t(by + r) * pitch + size_t(bx + x)] = px[r * 8 + x];
    }
}

std::vector<ZelkPicture> zelkExpectedPictures(const ZelkVideoFormat& f,
                                              const std::vector<ZelkFrameDesc>& frames) {
  const bool allKeys =
      std::all_of(frames.begin(), frames.end(), [](const ZelkFrameDesc& d) { return d.key; });
  // Key frames alone use one plane set; any other movie uses two in turn. The difference shows
  // where a block leaves its pixels alone: with one set they are those of the last picture, with
  // two those of the picture before that.
  std::vector<ZelkPicture> sets(allKeys ? 1 : 2);
  if (!frames.empty())
    for (ZelkPicture& s : sets) {
      // Blank sets give even frame 1 a previous picture to read. Their sizes come from frame 1, so
      // the other frames need the same dimensions.
      s.luma = blankPlane(frames[0].luma, 0);
      if (!f.grey) {
        s.chroma1 = blankPlane(frames[0].chroma1, 128);
        s.chroma2 = blankPlane(frames[0].chroma2, 128);
      }
      if (f.alpha) s.alpha = blankPlane(frames[0].alpha, 0);
    }
  size_t current = 0;
  std::vector<ZelkPicture> out;
  for (const ZelkFrameDesc& fd : frames) {
    const size_t next = (current + 1) % sets.size();
    // With one set the previous picture is the set being written: the model
    // reads it as it stands when each block is decoded.
    const ZelkPicture before = sets[current];
    ZelkPicture& now = sets[next];
    auto plane = [&](const ZelkPlaneDesc& d, ZelkPlanePixels& dst, const ZelkPlanePixels& prev) {
      if (sets.size() == 1)
        zelkModelPlane(d, dst, dst);
      else
        zelkModelPlane(d, dst, prev);
    };
    if (f.alpha) plane(fd.alpha, now.alpha, before.alpha);
    plane(fd.luma, now.luma, before.luma);
    if (!f.grey) {
      plane(fd.chroma1, now.chroma1, before.chroma1);
      plane(fd.chroma2, now.chroma2, before.chroma2);
    }
    current = next;
    // This is a copy, because a later frame paints over the set.
    out.push_back(now);
  }
  return out;
}

}  // namespace qovtest

// ---- ready-made fixtures -------------------------------------------------

namespace qovtest {
namespace {

// A small deterministic generator, so that fixtures stay the same.
struct Lcg {
  uint32_t x;
  uint32_t next() {
    x = x * 1664525u + 1013904223u;
    // The low bits of a generator of this kind repeat after short periods, so the lowest 8 are
    // dropped from the result but stay in the state.
    return x >> 8;
  }
  int range(int lo, int hi) {
    // Both ends are included, and hi must not be below lo: hi = lo - 1 would divide by 0.
    return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
  }
  uint8_t colour() {
    return static_cast<uint8_t>(range(1, 255));
  }  // never 0: every version stores it
};

ZelkBlock runBlock(Lcg& g, unsigned path) {
  ZelkBlock b;
  b.type = kZelkRun;
  b.path = static_cast<uint8_t>(path);
  unsigned painted = 0;
  // Alternate runs that end at exactly 63 (one more colour) and at 64.
  const unsigned total = path % 2 ? 63 : 64;
  while (painted < total) {
    ZelkRun r;
    // The draw is cut to what is left. For a total of 64, a draw of 8 after 55 pixels would end at
    // 63, so it becomes 9. A draw of 16 after 47 cannot grow and becomes 15, ending at 62.
    unsigned length = std::min<unsigned>(static_cast<unsigned>(g.range(1, 16)), total - painted);
    if (painted + length == 63 && total == 64)  // a reader stops at 63: cross it in one run
      length += length < 16 ? 1 : -1u;
    r.length = static_cast<uint8_t>(length);
    r.single = g.next() % 2;
    for (unsigned k = 0; k < (r.single ? 1u : r.length); ++k)
      r.colours.push_back(g.colour());
    painted += r.length;
    b.runs.push_back(r);
  }
  // Only a block of 63 pixels shows this colour. It is drawn for the others too, and skipping that
  // would change the blocks drawn afterwards.
  b.lastColour = g.colour();
  return b;
}

void randomCoefficients(Lcg& g, ZelkBlock& b, bool inter) {
  b.coefficients.fill(0);
  // Both ranges fit the first DC of a refill, which putDcs limits to 0-2047 for intra and 1023
  // either way for inter, so the block may fall anywhere in a plane.
  b.coefficients[0] = static_cast<int16_t>(inter ? g.range(-600, 600) : g.range(0, 2047));
  const int count = g.range(0, 12);
  for (int i = 0; i < count; ++i) {
    // A place may be drawn twice, and the later value then wins, so the block can have fewer than
    // `count` AC values.
    const int at = g.range(1, 63);
    const int big = g.next() % 8 == 0 ? 3000 : 200;
    b.coefficients[at] = static_cast<int16_t>(g.range(-big, big));
  }
  b.quant = static_cast<uint8_t>(g.range(0, 15));
}

// A block of `kind` with hand-picked random contents at (c, b) of a plane
// of the given size; motion sources lie in bands already decoded.
ZelkBlock blockOf(Lcg& g, unsigned kind, uint32_t c, uint32_t b, uint32_t columns) {
  ZelkBlock blk;
  blk.type = static_cast<uint8_t>(kind);
  // The source never overlaps the block itself, so that a decoder with one
  // plane set (reading the plane it writes) sees what the model sees.
  auto vector = [&] {
    if (b > 0) {
      // The source ends at or above the top edge of this block: band 1 allows only dy = -8, later
      // bands -8 to -15.
      blk.dy = -8 - g.range(0, std::min(7, static_cast<int>(b * 8) - 8));
      const int left = -static_cast<int>(c * 8), right = static_cast<int>((columns - 1 - c) * 8);
      blk.dx = g.range(std::max(-15, left), std::min(15, right));
    } else {
      // In band 0 the source can only lie to the left, at least 8 pixels away: column 1 gets -8,
      // later columns -8 to -15. The block at (0, 0) has nothing before it and points at its own
      // place.
      blk.dx = c > 0 ? -g.range(8, std::min(15, static_cast<int>(c * 8))) : 0;
    }
  };
  switch (kind) {
    case kZelkMotion:
      vector();
      break;
    case kZelkResidue: {
      vector();
      // Eight values of up to 7 bits make at most 56 changes, within the 128 that writeResidue
      // allows. The draws stop at -127 because it refuses -128.
      const int count = g.range(1, 8);
      for (int i = 0; i < count; ++i)
        blk.residue[static_cast<size_t>(g.range(0, 63))] = static_cast<int8_t>(g.range(-127, 127));
      break;
    }
    case kZelkRun:
      return runBlock(g, g.next() % 16);
    case kZelkIntra:
      randomCoefficients(g, blk, false);
      break;
    case kZelkInter:
      vector();
      randomCoefficients(g, blk, true);
      break;
    case kZelkFill:
      blk.colour = g.colour();
      break;
    case kZelkPattern:
      blk.colours = {g.colour(), g.colour()};
      for (auto& p : blk.pattern)
        p = static_cast<uint8_t>(g.next());
      break;
    case kZelkRaw:
      for (auto& p : blk.raw)
        p = g.colour();
      break;
    default:
      break;
  }
  return blk;
}

// A plane cycling through the given kinds; every `scaledEvery`-th pair of
// columns of an even band (when not 0) is a scaled block, cycling through
// the sub-block kinds, with a scaled block below it in the odd band.
// Without `noneSub` no scaled block leaves its pixels as they were, so that
// a key frame's picture does not depend on what its plane set held.
ZelkPlaneDesc cyclePlane(Lcg& g, uint32_t columns, uint32_t bands,
                         const std::vector<unsigned>& kinds, uint32_t scaledEvery, uint32_t style,
                         size_t& next, bool noneSub = true) {
  static const unsigned kSub[] = {kZelkRun, kZelkIntra, kZelkFill, kZelkPattern, kZelkRaw, 11};
  const size_t subKinds = noneSub ? 6 : 5;
  ZelkPlaneDesc p(columns, bands);
  p.codingStyle = style;
  size_t sub = style;
  for (uint32_t b = 0; b < bands; ++b)
    for (uint32_t c = 0; c < columns; ++c) {
      // A scaled block needs a band below and a column to the right. Comparing the pair's number
      // with the band pair's moves the blocks along by one pair every two bands: with scaledEvery
      // 2, bands 0 and 1 start at column 0, bands 2 and 3 at column 2.
      const bool pairBand = b % 2 == 0 && b + 1 < bands;
      if (scaledEvery && pairBand && c + 1 < columns &&
          (c / 2) % scaledEvery == b / 2 % scaledEvery && c % 2 == 0) {
        const unsigned kind = kSub[sub++ % subKinds];
        ZelkBlock s = blockOf(g, kind, c, b, columns);
        s.type = kZelkScaled;
        s.subType = static_cast<uint8_t>(kind);
        p.at(c, b) = s;
        p.at(c, b + 1).type = kZelkScaled;  // passes over the lower half
        // walkBand steps over the column after a scaled block, so the 0xFF never reaches the
        // stream.
        p.at(c + 1, b + 1).type = 0xFF;     // marks the passed-over column
        p.at(c + 1, b).type = 0xFF;
        ++c;
        continue;
      }
      if (p.at(c, b).type == 0xFF) continue;
      if (b % 2 && p.at(c, b).type == kZelkScaled) {
        ++c;
        continue;
      }
      // `next` belongs to the caller and runs on from plane to plane, so a small plane does not
      // start the kinds over.
      p.at(c, b) = blockOf(g, kinds[next++ % kinds.size()], c, b, columns);
    }
  return p;
}

// Types 12-15 only come as a refill of one value: uniformBand gives them.
const std::vector<unsigned> kEveryKind = {kZelkFill,    kZelkRaw,     kZelkSkip,  kZelkMotion,
                                          kZelkRun,     kZelkResidue, kZelkIntra, kZelkInter,
                                          kZelkPattern, 10,           11};

// Every band has at least one type, so types are refilled for each band, and a band of a single
// type gets the plain 4-bit form that 12-15 need. The band must not hold half of a scaled pair,
// which this would tear apart.
void uniformBand(ZelkPlaneDesc& p, uint32_t band, unsigned type) {
  for (uint32_t c = 0; c < p.columns; ++c)
    p.at(c, band) = ZelkBlock{};
  for (uint32_t c = 0; c < p.columns; ++c)
    p.at(c, band).type = static_cast<uint8_t>(type);
}

}  // namespace

ZelkVideoFixture zelkEveryKindFixture(char version, bool alpha) {
  ZelkVideoFixture fx{"every kind", {}, {}};
  fx.format.version = version;
  fx.format.width = 128;
  fx.format.height = 96;
  fx.format.alpha = alpha;
  Lcg g{0x5EED0000u + static_cast<uint32_t>(version)};
  ZelkFrameDesc f;
  size_t next = 0;
  const ZelkVideoFormat& v = fx.format;
  f.luma = cyclePlane(g, v.lumaColumns(), v.lumaBands(), kEveryKind, 3, 0, next);
  f.chroma1 = cyclePlane(g, v.chromaColumns(), v.chromaBands(), kEveryKind, 2, 5, next);
  f.chroma2 = cyclePlane(g, v.chromaColumns(), v.chromaBands(), kEveryKind, 0, 11, next);
  // This plane is drawn with scaledEvery 0, as is the alpha plane below, so replacing whole bands
  // breaks no scaled pair.
  uniformBand(f.chroma2, 1, 12);
  uniformBand(f.chroma2, 3, 15);
  if (alpha) {
    f.alpha = cyclePlane(g, v.lumaColumns(), v.lumaBands(), kEveryKind, 0, 7, next);
    uniformBand(f.alpha, 2, 13);
    uniformBand(f.alpha, 5, 14);
  }
  fx.frames.push_back(f);
  return fx;
}

ZelkVideoFixture zelkTransformFixture(char version) {
  ZelkVideoFixture fx{"transform", {}, {}};
  fx.format.version = version;
  fx.format.width = 64;
  fx.format.height = 48;
  Lcg g{0xDC7u};
  ZelkFrameDesc f;
  size_t next = 0;
  const std::vector<unsigned> kinds = {kZelkIntra, kZelkInter, kZelkIntra};
  const ZelkVideoFormat& v = fx.format;
  f.luma = cyclePlane(g, v.lumaColumns(), v.lumaBands(), kinds, 0, 1, next);
  // Every quantiser row of both tables, and a DC-only block in each.
  for (size_t i = 0; i < f.luma.blocks.size(); ++i)
    f.luma.blocks[i].quant = static_cast<uint8_t>(i % 16);
  // The first block drawn is intra. Without AC, each of its columns takes the flat shortcut of
  // zelkInverseTransform.
  f.luma.at(0, 0).coefficients.fill(0);
  f.luma.at(0, 0).coefficients[0] = 800;
  f.chroma1 = cyclePlane(g, v.chromaColumns(), v.chromaBands(), kinds, 0, 2, next);
  f.chroma2 = cyclePlane(g, v.chromaColumns(), v.chromaBands(), kinds, 0, 3, next);
  fx.frames.push_back(f);
  return fx;
}

ZelkVideoFixture zelkGreyFixture(bool alpha) {
  ZelkVideoFixture fx = zelkEveryKindFixture('i', alpha);
  fx.name = "grey";
  fx.format.grey = true;
  fx.format.width = 120;  // not a multiple of 16: an odd number of half-width columns
  fx.format.height = 60;
  for (ZelkFrameDesc& f : fx.frames) {
    Lcg g{0x6E7u};
    size_t next = 0;
    f.luma = cyclePlane(g, fx.format.lumaColumns(), fx.format.lumaBands(), kEveryKind, 2, 9, next);
    // The base fixture was drawn in colour, so its chroma blocks are cleared here to match the
    // grey format.
    f.chroma1 = f.chroma2 = {};
    if (alpha)
      f.alpha =
          cyclePlane(g, fx.format.lumaColumns(), fx.format.lumaBands(), kEveryKind, 2, 13, next);
  }
  return fx;
}

ZelkVideoFixture zelkMotionFixture(uint32_t frames, std::vector<uint32_t> keys) {
  ZelkVideoFixture fx{"motion", {}, {}};
  fx.format.width = 48;
  fx.format.height = 32;
  Lcg g{0x30710Au};
  const std::vector<unsigned> intra = {kZelkFill, kZelkRaw, kZelkPattern, kZelkIntra, kZelkRun};
  const std::vector<unsigned> inter = {kZelkSkip,  kZelkMotion, kZelkResidue,
                                       kZelkInter, kZelkMotion, kZelkIntra};
  size_t next = 0;
  for (uint32_t n = 1; n <= frames; ++n) {
    // Frame 1 is a key frame whatever `keys` says. Any later frame that is not listed makes
    // zelkExpectedPictures work with two plane sets.
    const bool key = n == 1 || std::find(keys.begin(), keys.end(), n) != keys.end();
    const std::vector<unsigned>& kinds = key ? intra : inter;
    ZelkFrameDesc f;
    f.key = key;
    const ZelkVideoFormat& v = fx.format;
    auto plane = [&](uint32_t columns, uint32_t bands, uint32_t style) {
      // Scaled blocks come in key frames only. For the other frames, the vectors drawn here are
      // replaced below.
      ZelkPlaneDesc p = cyclePlane(g, columns, bands, kinds, key ? 2 : 0, style, next, false);
      // Between two plane sets motion may point anywhere in the previous
      // picture, overlapping its own block.
      if (!key)
        for (uint32_t b = 0; b < bands; ++b)
          for (uint32_t c = 0; c < columns; ++c) {
            ZelkBlock& blk = p.at(c, b);
            if (blk.type == kZelkMotion || blk.type == kZelkResidue || blk.type == kZelkInter) {
              blk.dx = g.range(std::max(-15, -static_cast<int>(c * 8)),
                               std::min(15, static_cast<int>((columns - 1 - c) * 8)));
              blk.dy = g.range(std::max(-15, -static_cast<int>(b * 8)),
                               std::min(15, static_cast<int>((bands - 1 - b) * 8)));
            }
          }
      return p;
    };
    // The style moves on by 1 a frame and 4 a plane, so neighbouring planes and frames are coded
    // with different descriptions. The three calls share g and next, so their order is part of the
    // fixture.
    f.luma = plane(v.lumaColumns(), v.lumaBands(), n);
    f.chroma1 = plane(v.chromaColumns(), v.chromaBands(), n + 4);
    f.chroma2 = plane(v.chromaColumns(), v.chromaBands(), n + 8);
    fx.frames.push_back(f);
  }
  return fx;
}

std::vector<ZelkVideoFixture> zelkVideoFixtures() {
  std::vector<ZelkVideoFixture> all;
  // Two fixtures for each version come from this loop, eight in all, and eight more follow.
  for (char version : {'f', 'g', 'h', 'i'}) {
    all.push_back(zelkEveryKindFixture(version, version == 'h' || version == 'i'));
    all.push_back(zelkTransformFixture(version));
  }
  ZelkVideoFixture padded = zelkEveryKindFixture('i');
  padded.name = "every kind, padded luma";
  // Set after the frames are drawn, so the blocks are those of the unpadded fixture; only the luma
  // length and the zeros behind the luma differ.
  padded.format.lumaPadWords = 3;
  all.push_back(padded);
  all.push_back(zelkGreyFixture(false));
  all.push_back(zelkGreyFixture(true));
  for (uint8_t mode : {1, 3, 4}) {
    // Each mode draws the same blocks from the same seed, so these three differ only in the
    // format.
    ZelkVideoFixture scaled = zelkTransformFixture('i');
    scaled.name = "transform, scaled when delivered";
    scaled.format.scalingMode = mode;
    all.push_back(scaled);
  }
  all.push_back(zelkMotionFixture(2));
  // Here a key frame also comes in the middle, at frame 4, after non-key frames have used both
  // plane sets.
  all.push_back(zelkMotionFixture(6, {1, 4}));
  return all;
}

}  // namespace qovtest
