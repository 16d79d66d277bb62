// The fast block kernels against their plain twins, byte for byte: random
// blocks, outputs past 8 bits (the low byte is kept), all-clear and all-set
// patterns, written at the corners of a plane whose last pixel ends its
// allocation, so that a write or read outside the block shows (ASan).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "zelk/zelk_block_kernels.h"

namespace {

using namespace qov::zelk;

constexpr uint32_t kPitch = 40, kRows = 40;

std::vector<const ZelkBlockKernels*> fastSets() {
  std::vector<const ZelkBlockKernels*> sets;
  for (ZelkKernelSet s : {ZelkKernelSet::kSse2, ZelkKernelSet::kAvx2})
    if (const ZelkBlockKernels* k = zelkBlockKernels(s)) sets.push_back(k);
  return sets;
}

// Runs `write` (a block at pixel offset `at` of a plane) with the plain and
// with each fast kernel set over the same random plane, at the plane's four
// corners for a block of `side` pixels; the planes must come out the same.
void expectTwins(uint32_t side, const std::function<void(const ZelkBlockKernels&, uint8_t* plane,
                                                         uint32_t at, std::mt19937& rng)>& write) {
  const ZelkBlockKernels& plain = *zelkBlockKernels(ZelkKernelSet::kPlain);
  EXPECT_EQ(&zelkBlockKernelsFor(true), &plain);
  const uint32_t far = kPitch - side, low = (kRows - side) * kPitch;
  for (const ZelkBlockKernels* fast : fastSets()) {
    for (uint32_t n = 0; n < 400; ++n) {
      const uint32_t at = (n % 4 == 0 ? 0 : n % 4 == 1 ? far : n % 4 == 2 ? low : low + far);
      std::mt19937 seed(n);
      std::vector<uint8_t> a(size_t{kPitch} * kRows), b;
      for (uint8_t& v : a)
        v = static_cast<uint8_t>(seed());
      b = a;
      std::mt19937 ra(n), rb(n);
      write(plain, a.data(), at, ra);
      write(*fast, b.data(), at, rb);
      ASSERT_EQ(a, b) << "case " << n;
    }
  }
}

TEST(ZelkBlockKernels, FastTwinsWriteThePlainBytes) {
  auto outputs = [](std::mt19937& rng, int32_t t[64]) {
    // Small values, and full 32-bit ones whose low byte alone counts.
    const bool wide = rng() % 2;
    for (int i = 0; i < 64; ++i)
      t[i] = wide ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 601) - 300;
  };
  expectTwins(8, [&](const ZelkBlockKernels& k, uint8_t* plane, uint32_t at, std::mt19937& rng) {
    int32_t t[64];
    outputs(rng, t);
    k.put(plane + at, kPitch, t);
  });
  // The prediction from a separate block (rows 8 apart) or from the plane.
  expectTwins(8, [&](const ZelkBlockKernels& k, uint8_t* plane, uint32_t at, std::mt19937& rng) {
    int32_t t[64];
    outputs(rng, t);
    uint8_t own[64];
    for (uint8_t& v : own)
      v = static_cast<uint8_t>(rng());
    if (rng() % 2) {
      k.add(plane + at, kPitch, own, 8, t);
    } else {
      const uint32_t from = (rng() % (kRows - 8)) * kPitch + rng() % (kPitch - 8);
      std::vector<uint8_t> prev(plane, plane + kPitch * kRows);
      k.add(plane + at, kPitch, prev.data() + from, kPitch, t);
    }
  });
  expectTwins(8, [](const ZelkBlockKernels& k, uint8_t* plane, uint32_t at, std::mt19937& rng) {
    uint8_t rows[8];
    const uint32_t kind = rng() % 4;
    for (uint8_t& p : rows)
      p = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 0xFF : kind == 2 ? 1 : rng());
    const auto c0 = static_cast<uint8_t>(rng()), c1 = static_cast<uint8_t>(rng());
    k.pattern(plane + at, kPitch, c0, c1, rows);
  });
  expectTwins(16, [](const ZelkBlockKernels& k, uint8_t* plane, uint32_t at, std::mt19937& rng) {
    uint8_t block[64];
    for (uint8_t& v : block)
      v = static_cast<uint8_t>(rng());
    k.scale(plane + at, kPitch, block);
  });
}

}  // namespace
