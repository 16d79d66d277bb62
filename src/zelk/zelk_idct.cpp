/*
 * Supplies dequantisation rows and the scalar inverse transform that uses them. The tables are
 * built once, on the first request for a row, and stay unchanged after that; a row from
 * zelkDequantRow is what zelkIdct takes as its `quant`. The transform scales and transforms the
 * eight columns into an intermediate block, then transforms that block's rows and rounds. Both
 * passes share one eight-point step on unsigned words, because signed overflow would be undefined.
 */
#include "zelk/zelk_idct.h"

#include <cmath>
#include <numbers>

#include "zelk/zelk_idct_step.h"

namespace qov::zelk {

namespace {

constexpr int32_t kIntraRow0[64] = {
    0x10000, 0x16315, 0x14E7B, 0x16577, 0x10000, 0xEEDA,  0xBE80,  0x611E,  0x1E83D, 0x2A535,
    0x2F1E6, 0x2724C, 0x24102, 0x17F9B, 0x1083C, 0xA552,  0x2346F, 0x30EE5, 0x2C628, 0x27F20,
    0x21F88, 0x1DC53, 0x14819, 0xA743,  0x1FBFA, 0x2C096, 0x297B5, 0x23F32, 0x27FAD, 0x1F697,
    0x15A31, 0x9688,  0x1D000, 0x28396, 0x2346F, 0x1FBFA, 0x25000, 0x1AB6B, 0x12669, 0x8D43,
    0x19247, 0x1F9AA, 0x1DC53, 0x231B8, 0x1D122, 0x159B3, 0xEE1F,  0x75ED,  0x12F12, 0x1E06C,
    0x1C48C, 0x19748, 0x1490C, 0x10288, 0xE0F1,  0x72AD,  0xCB10,  0x119A8, 0x14E86, 0x122AF,
    0xF735,  0xEF51,  0xA4D8,  0x6517};
constexpr int32_t kInterRow0[64] = {
    0x10000, 0x17946, 0x16363, 0x152A7, 0x12000, 0xE248,  0xA486,  0x53E0,  0x1A5A9, 0x248DC,
    0x243EC, 0x209EA, 0x1BBDA, 0x15CBC, 0xF036,  0x8095,  0x1B701, 0x260EB, 0x23D97, 0x20437,
    0x1B701, 0x16959, 0xF8E7,  0x7EE4,  0x19DE9, 0x23E1B, 0x21CCC, 0x1E6B4, 0x1B0B9, 0x153FD,
    0xEA30,  0x7763,  0x17000, 0x1FE6E, 0x1E0D1, 0x1B0B9, 0x18000, 0x12DB5, 0xCFD2,  0x6E5C,
    0x12DB5, 0x1A27B, 0x18A33, 0x1718D, 0x146D9, 0x100CE, 0xB0E4,  0x5A2D,  0xD87A,  0x14449,
    0x13178, 0x112EA, 0xE9CC,  0xB7B1,  0x8337,  0x42E5,  0x7B9A,  0xAB71,  0xAD08,  0x9BB9,
    0x846F,  0x6B85,  0x4A10,  0x2831};

constexpr uint8_t kIntraBase[64] = {16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27,
                                    27, 27, 26, 26, 26, 29, 29, 29, 27, 27, 27, 26, 34, 34, 34, 29,
                                    29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38, 37, 35, 35, 34,
                                    35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};
constexpr uint8_t kInterBase[64] = {16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21,
                                    21, 21, 21, 21, 21, 22, 22, 22, 22, 22, 22, 22, 23, 23, 23, 23,
                                    23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25, 26, 26, 26, 26,
                                    25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};

// The quantiser scales, as fractions.
constexpr double kScale[16] = {1, 4.0 / 3, 5.0 / 3, 2,  8.0 / 3, 3.5, 4,  5,
                               6, 8,       12,      17, 22,      28,  34, 44};

struct Tables {
  int32_t rows[2][16][64];
};

// Row 0 of each table is given; the others come from the rule
// 65536 x w(r) x w(c) x M / 16 x S[q], rounded to the nearest integer.
Tables buildTables() {
  Tables t{};
  double w[8];
  w[0] = 1;
  // These weights are scale factors the eight-point step leaves out; folding them into the table
  // saves multiplications in the transform.
  for (int k = 1; k < 8; ++k)
    w[k] = std::numbers::sqrt2 * std::cos(k * std::numbers::pi / 16);
  for (int table = 0; table < 2; ++table) {
    const int32_t* row0 = table == 0 ? kIntraRow0 : kInterRow0;
    const uint8_t* base = table == 0 ? kIntraBase : kInterBase;
    for (int i = 0; i < 64; ++i)
      t.rows[table][0][i] = row0[i];
    // Starts at 1 because row 0 was copied above. For q = 1, i = 0: 65536 x 1 x 1 x 16 / 16 x 4/3
    // = 87381.33, stored as 87381.
    for (int q = 1; q < 16; ++q)
      for (int i = 0; i < 64; ++i)
        t.rows[table][q][i] = static_cast<int32_t>(
            std::lround(65536.0 * w[i / 8] * w[i % 8] * base[i] / 16 * kScale[q]));
  }
  return t;
}

const Tables& tables() {
  // A local static is built once even when several threads ask first, and it lives to the
  // program's end, so pointers to its rows stay valid.
  static const Tables t = buildTables();
  return t;
}

// Wrapping 32-bit arithmetic in unsigned words; sra is the arithmetic shift.
using U = uint32_t;
inline U sra(U x, int n) {
  return static_cast<U>(static_cast<int32_t>(x) >> n);
}
inline U mul(int32_t k, U x) {
  // The cast keeps the low 32 bits right for a negative k such as -5352: modulo 2^32 the signed
  // and unsigned products agree.
  return static_cast<U>(k) * x;
}

struct PlainOps {
  static U add(U a, U b) { return a + b; }
  static U sub(U a, U b) { return a - b; }
  static U mulShift(int32_t k, U x) { return sra(mul(k, x), 11); }
};

inline void step(const U s[8], U d[8]) {
  zelkIdctStep<PlainOps>(s, d);
}

}  // namespace

const int32_t* zelkDequantRow(ZelkQuant table, uint32_t q) {
  // The mask keeps q within the 16 rows; 16 would read row 0 again.
  return tables().rows[table == ZelkQuant::kIntra ? 0 : 1][q & 15];
}

void zelkIdct(const int16_t coeffs[64], const int32_t quant[64], int32_t out[64]) {
  U cols[64];  // column results, natural order
  for (int c = 0; c < 8; ++c) {
    U s[8];
    bool ac = false;
    for (int r = 0; r < 8; ++r) {
      s[r] =
          sra(mul(quant[r * 8 + c], static_cast<U>(static_cast<int32_t>(coeffs[r * 8 + c]))), 11);
      if (r > 0 && coeffs[r * 8 + c] != 0) ac = true;
    }
    // A shortcut for speed; the step would give the same eight values.
    if (!ac) {
      for (int r = 0; r < 8; ++r)
        cols[r * 8 + c] = s[0];
      continue;
    }
    U d[8];
    step(s, d);
    for (int r = 0; r < 8; ++r)
      cols[r * 8 + c] = d[r];
  }
  for (int r = 0; r < 8; ++r) {
    U d[8];
    step(cols + r * 8, d);
    // Adding 127 rather than 128 sends exact halves down. A lone coefficient 8 at row 0, column 0
    // with quant 65536 becomes 8 x 65536 >> 11 = 256 in both passes, and (256 + 127) >> 8 = 1; a 4
    // becomes 128, and 255 >> 8 = 0.
    for (int c = 0; c < 8; ++c)
      out[r * 8 + c] = static_cast<int32_t>(sra(d[c] + 127, 8));
  }
}

}  // namespace qov::zelk
