// Huffman encoder throughput on 1 MiB of sound deltas: a synthetic signal of
// two sines plus Gaussian noise, differenced, once as 8-bit samples coded in
// byte mode and once as 16-bit samples coded in word mode. One iteration is a
// whole block as a caller codes it (clear, count every symbol, build and
// write the tree, code every symbol) into a file in a private temporary
// folder, rewound each time. The build alone is also timed for a word block
// whose every symbol differs, the worst case of the list insertion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qovutil/huff.h"
#include "qovutil/qovfile.h"
#include "support/tempdir.h"

namespace {

constexpr uint32_t kBlockBytes = 1u << 20;
constexpr int32_t kFileBuffer = 64000;

qovtest::TempDir& folder() {
  static qovtest::TempDir dir;
  return dir;
}

// Deltas of round(scale * (sin(0.031 t) + 0.5 sin(0.173 t)) + noise), masked
// to the sample width.
std::vector<uint32_t> soundDeltas(uint32_t count, double scale, double noiseSigma, uint32_t mask) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, noiseSigma);
  std::vector<uint32_t> out(count);
  long prev = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = i;
    const long x =
        std::lround(scale * (std::sin(t * 0.031) + 0.5 * std::sin(t * 0.173)) + noise(rng));
    out[i] = static_cast<uint32_t>(x - prev) & mask;
    prev = x;
  }
  return out;
}

void codeBlocks(benchmark::State& state, uint8_t byteMode, const std::vector<uint32_t>& symbols) {
  QOVFile* f = QOVFileCreate(kFileBuffer, folder().file(byteMode ? "bytes" : "words").c_str());
  Huff* h = HuffOpen(byteMode);
  if (!f || !h) {
    state.SkipWithError("cannot open the encoder or its file");
    return;
  }
  HuffSetOutput(h, f);
  uint64_t bits = 0;
  for (auto _ : state) {
    QOVFileSetPos(f, 0);
    HuffInitStats(h);
    for (uint32_t s : symbols)
      HuffAddStat(h, s);
    if (HuffStartEncode(h) < 0) {
      state.SkipWithError("no usable code");
      break;
    }
    for (uint32_t s : symbols)
      HuffEncode(h, s);
    QOVFileFlush(f, 0);
    bits = h->BitCount;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["code bits/symbol"] = static_cast<double>(bits) / symbols.size();
  HuffClose(h);
  QOVFileClose(f);
}

void BM_HuffBytes(benchmark::State& state) {
  static const auto symbols = soundDeltas(kBlockBytes, 40.0, 1.5, 0xFF);
  codeBlocks(state, 1, symbols);
}
BENCHMARK(BM_HuffBytes)->Unit(benchmark::kMillisecond);

void BM_HuffWords(benchmark::State& state) {
  static const auto symbols = soundDeltas(kBlockBytes / 2, 9000.0, 300.0, 0xFFFF);
  codeBlocks(state, 0, symbols);
}
BENCHMARK(BM_HuffWords)->Unit(benchmark::kMillisecond);

// Tree build over 65000 distinct word symbols of counts 1 to 8.
void BM_HuffWordBuildWide(benchmark::State& state) {
  QOVFile* f = QOVFileCreate(kFileBuffer, folder().file("wide").c_str());
  Huff* h = HuffOpen(0);
  if (!f || !h) {
    state.SkipWithError("cannot open the encoder or its file");
    return;
  }
  HuffSetOutput(h, f);
  std::mt19937 rng(3);
  std::vector<uint32_t> symbols;
  for (uint32_t v = 100; v < 65100; ++v)
    symbols.insert(symbols.end(), 1 + rng() % 8, v);
  std::shuffle(symbols.begin(), symbols.end(), rng);
  for (auto _ : state) {
    state.PauseTiming();
    QOVFileSetPos(f, 0);
    HuffInitStats(h);
    for (uint32_t s : symbols)
      HuffAddStat(h, s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(HuffStartEncode(h));
  }
  HuffClose(h);
  QOVFileClose(f);
}
BENCHMARK(BM_HuffWordBuildWide)->Unit(benchmark::kMillisecond);

}  // namespace
