// The Zelk block kernels on their own, plain beside fast: the transform,
// patterns, the doubling of scaled blocks, and the transform outputs stored
// or added to a prediction, written at random block places of a 1280 x 720
// plane. Items are blocks. (8 x 8 copies and fills have no fast twins:
// written as unrolled 64-bit row moves the plain code ran as fast as SSE2.)
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zelk/zelk_block_kernels.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kBlocks = 4096;

struct Work {
  std::vector<uint8_t> plane = std::vector<uint8_t>(size_t{kWidth} * kHeight);
  std::vector<uint8_t> prev = std::vector<uint8_t>(size_t{kWidth} * kHeight);
  std::vector<uint32_t> at;  // top-left pixel offsets of 16 x 16 places
  std::vector<uint8_t> values = std::vector<uint8_t>(size_t{kBlocks} * 66);
  Work() {
    std::mt19937 rng(8);
    for (uint32_t i = 0; i < kBlocks; ++i)
      at.push_back((rng() % (kHeight / 16)) * 16 * kWidth + (rng() % (kWidth / 16)) * 16);
    for (uint8_t& v : values)
      v = static_cast<uint8_t>(rng());
    for (uint8_t& v : prev)
      v = static_cast<uint8_t>(rng());
  }
};

Work& work() {
  static Work w;
  return w;
}

const qov::zelk::ZelkBlockKernels* kernels(benchmark::State& state) {
  const auto* k =
      qov::zelk::zelkBlockKernels(static_cast<qov::zelk::ZelkKernelSet>(state.range(0)));
  if (!k) state.SkipWithError("no such kernels here");
  return k;
}

void ZelkPatternKernel(benchmark::State& state) {
  const qov::zelk::ZelkBlockKernels* k = kernels(state);
  if (!k) return;
  Work& w = work();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      const uint8_t* v = w.values.data() + size_t{i} * 66;
      k->pattern(w.plane.data() + w.at[i], kWidth, v[0], v[1], v + 2);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

// The transform outputs stored as intra blocks, and added to predictions
// taken from the previous plane as inter blocks.
void ZelkTransformStoreKernels(benchmark::State& state) {
  const qov::zelk::ZelkBlockKernels* k = kernels(state);
  if (!k) return;
  Work& w = work();
  std::vector<int32_t> t(size_t{kBlocks} * 64);
  std::mt19937 rng(3);
  for (int32_t& v : t)
    v = static_cast<int32_t>(rng() % 301) - 150;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      uint8_t* dst = w.plane.data() + w.at[i];
      if (i & 1)
        k->add(dst, kWidth, w.prev.data() + w.at[i] + 3 * kWidth + 5, kWidth, &t[size_t{i} * 64]);
      else
        k->put(dst, kWidth, &t[size_t{i} * 64]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

// The inverse transform of dense blocks, the inter table's rows in turn.
void ZelkIdctKernel(benchmark::State& state) {
  const qov::zelk::ZelkBlockKernels* k = kernels(state);
  if (!k) return;
  std::vector<int16_t> coeffs(size_t{kBlocks} * 64);
  std::mt19937 rng(4);
  for (int16_t& c : coeffs)
    c = static_cast<int16_t>(rng() % 4 ? 0 : static_cast<int>(rng() % 81) - 40);
  int32_t out[64];
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i) {
      k->idct(&coeffs[size_t{i} * 64], qov::zelk::zelkDequantRow(qov::zelk::ZelkQuant::kInter, i),
              out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

void ZelkScaleKernel(benchmark::State& state) {
  const qov::zelk::ZelkBlockKernels* k = kernels(state);
  if (!k) return;
  Work& w = work();
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBlocks; ++i)
      k->scale(w.plane.data() + w.at[i], kWidth, w.values.data() + size_t{i} * 66);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

}  // namespace

// set:0 plain, set:1 SSE2, set:2 AVX2 (only its transform and patterns
// differ from SSE2).
BENCHMARK(ZelkIdctKernel)->ArgName("set")->DenseRange(0, 2);
BENCHMARK(ZelkPatternKernel)->ArgName("set")->DenseRange(0, 2);
BENCHMARK(ZelkScaleKernel)->ArgName("set")->DenseRange(0, 1);
BENCHMARK(ZelkTransformStoreKernels)->ArgName("set")->DenseRange(0, 1);
