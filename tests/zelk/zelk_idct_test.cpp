// The Zelk video's dequantisation tables and inverse transform.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zelk/zelk_block_kernels.h"
#include "zelk/zelk_idct.h"

namespace {

using namespace qov::zelk;

TEST(ZelkIdct, DequantisationRows) {
  // Entry 0 of every row is 65536 x S[q] rounded, in both tables.
  const int32_t first[16] = {0x10000,  0x15555,  0x1AAAB,  0x20000, 0x2AAAB, 0x38000,
                             0x40000,  0x50000,  0x60000,  0x80000, 0xC0000, 0x110000,
                             0x160000, 0x1C0000, 0x220000, 0x2C0000};
  for (uint32_t q = 0; q < 16; ++q)
    for (ZelkQuant t : {ZelkQuant::kIntra, ZelkQuant::kInter})
      EXPECT_EQ(zelkDequantRow(t, q)[0], first[q]) << q;
  // Row 0 as given, and the rows above it scale row 0 by S within rounding.
  EXPECT_EQ(zelkDequantRow(ZelkQuant::kIntra, 0)[1], 0x16315);
  EXPECT_EQ(zelkDequantRow(ZelkQuant::kInter, 0)[63], 0x2831);
  EXPECT_EQ(zelkDequantRow(ZelkQuant::kInter, 3)[63], 2 * 0x2831);
  EXPECT_NEAR(zelkDequantRow(ZelkQuant::kIntra, 15)[9], 44.0 * 0x2A535, 44);
}

// The transform written again from its definition, in 64-bit arithmetic
// cut to 32 bits after every step, without the column shortcut.
int32_t wrap(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
void step(const int32_t* s, int stride, int32_t* d) {
  auto at = [&](int k) { return int64_t{s[k * stride]}; };
  auto m = [](int64_t k, int64_t v) { return int64_t{wrap(k * v)} >> 11; };
  const int64_t a0 = wrap(at(0) + at(4)), a1 = wrap(at(0) - at(4)), a2 = wrap(at(2) + at(6));
  const int64_t a3 = m(2896, wrap(at(2) - at(6)));
  const int64_t a4 = wrap(at(5) + at(3)), a5 = wrap(at(5) - at(3)), a6 = wrap(at(1) + at(7)),
                a7 = wrap(at(1) - at(7));
  const int64_t b0 = wrap(a4 + a6), b1 = m(3784, wrap(a5 + a7));
  const int64_t b2 = wrap(m(-5352, a5) - b0 + b1);
  const int64_t b3 = wrap(m(2896, wrap(a6 - a4)) - b2);
  const int64_t b4 = wrap(m(2217, a7) + b3 - b1);
  const int64_t out[8] = {a0 + a2 + b0, a1 + a3 - a2 + b2, a1 - a3 + a2 + b3, a0 - a2 - b4,
                          a0 - a2 + b4, a1 - a3 + a2 - b3, a1 + a3 - a2 - b2, a0 + a2 - b0};
  for (int k = 0; k < 8; ++k)
    d[k * stride] = wrap(out[k]);
}
void reference(const int16_t c[64], const int32_t q[64], int32_t out[64]) {
  int32_t s[64], cols[64], rows[64];
  for (int i = 0; i < 64; ++i)
    s[i] = static_cast<int32_t>(int64_t{wrap(int64_t{c[i]} * q[i])} >> 11);
  for (int col = 0; col < 8; ++col)
    step(s + col, 8, cols + col);
  for (int r = 0; r < 8; ++r)
    step(cols + 8 * r, 1, rows + 8 * r);
  for (int i = 0; i < 64; ++i)
    out[i] = static_cast<int32_t>(int64_t{wrap(int64_t{rows[i]} + 127)} >> 8);
}

// Random blocks, sparse and dense, small and at the 16-bit limits (where the
// products wrap), at every quantiser of both tables; the fast transform is
// the plain one's twin, in every fast kernel set this processor has.
TEST(ZelkIdct, PlainAndFastMatchTheDefinition) {
  EXPECT_EQ(zelkBlockKernelsFor(true).idct, &zelkIdct);
  std::vector<ZelkIdctFn> fast;
  for (ZelkKernelSet s : {ZelkKernelSet::kSse2, ZelkKernelSet::kAvx2})
    if (const ZelkBlockKernels* k = zelkBlockKernels(s)) fast.push_back(k->idct);
  std::mt19937 rng(21);
  for (int n = 0; n < 4000; ++n) {
    int16_t c[64] = {};
    const int kind = n % 4;
    for (int i = 0; i < 64; ++i) {
      if (kind == 0 && i % 8 != 0 && rng() % 4) continue;  // many columns DC only
      if (kind == 1 && rng() % 8) continue;
      const int range = kind == 3 ? 65536 : 512;
      c[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % range) - range / 2);
    }
    const int32_t* q = zelkDequantRow(n & 1 ? ZelkQuant::kInter : ZelkQuant::kIntra, n % 16);
    int32_t got[64], want[64];
    zelkIdct(c, q, got);
    reference(c, q, want);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(got[i], want[i]) << n << " " << i;
    for (size_t f = 0; f < fast.size(); ++f) {
      fast[f](c, q, got);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(got[i], want[i]) << "fast set " << f << ", " << n << " " << i;
    }
  }
}

}  // namespace
