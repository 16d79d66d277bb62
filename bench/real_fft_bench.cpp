// The sound codec's transforms at its largest frame length (2048 points),
// beside FFTW's single-precision real-to-complex and REDFT10 (the same cosine
// sum) plans, planned with FFTW_MEASURE before the timed loop, and our plain
// kernels for scale. Every iteration transforms the same input afresh, in
// place for ours and out of place for FFTW's plans.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "compress/real_fft.h"

namespace {

constexpr int kSize = 2048;

std::vector<float> input() {
  std::vector<float> x(kSize);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(-32768.0f, 32767.0f);
  for (float& v : x)
    v = u(rng);
  return x;
}

template <void (*Transform)(int, int, float*, int*, float*)>
void ours(benchmark::State& state, int direction,
          qov::compress::RealFFTKernels kernels = qov::compress::RealFFTKernels::kBest) {
  qov::compress::RealFFTSetKernels(kernels);
  const std::vector<float> x = input();
  std::vector<float> a(kSize);
  std::vector<int> ip(2 + 64, 0);
  std::vector<float> w(5 * kSize / 4);
  Transform(kSize, direction, a.data(), ip.data(), w.data());  // builds the tables
  for (auto _ : state) {
    std::memcpy(a.data(), x.data(), sizeof(float) * kSize);
    Transform(kSize, direction, a.data(), ip.data(), w.data());
    benchmark::DoNotOptimize(a.data());
    benchmark::ClobberMemory();
  }
  qov::compress::RealFFTSetKernels(qov::compress::RealFFTKernels::kBest);
}

void BM_RealDFT(benchmark::State& state) {
  ours<qov::compress::RealDFT>(state, 1);
}
void BM_RealDFTBackward(benchmark::State& state) {
  ours<qov::compress::RealDFT>(state, -1);
}
void BM_RealDFTPlain(benchmark::State& state) {
  ours<qov::compress::RealDFT>(state, 1, qov::compress::RealFFTKernels::kPlain);
}
void BM_RealDCTPlain(benchmark::State& state) {
  ours<qov::compress::RealDCT>(state, -1, qov::compress::RealFFTKernels::kPlain);
}
void BM_RealDCT(benchmark::State& state) {
  ours<qov::compress::RealDCT>(state, -1);
}
void BM_RealDCTForward(benchmark::State& state) {
  ours<qov::compress::RealDCT>(state, 1);
}

// Times a plan whose input is `in`; it owns nothing.
void runPlan(benchmark::State& state, fftwf_plan plan, float* in, void* out) {
  const std::vector<float> x = input();
  for (auto _ : state) {
    std::memcpy(in, x.data(), sizeof(float) * kSize);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

void BM_FftwRealToComplex(benchmark::State& state) {
  float* in = fftwf_alloc_real(kSize);
  fftwf_complex* out = fftwf_alloc_complex(kSize / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(kSize, in, out, FFTW_MEASURE);
  runPlan(state, plan, in, out);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

void BM_FftwRedft10(benchmark::State& state) {
  float* in = fftwf_alloc_real(kSize);
  float* out = fftwf_alloc_real(kSize);
  fftwf_plan plan = fftwf_plan_r2r_1d(kSize, in, out, FFTW_REDFT10, FFTW_MEASURE);
  runPlan(state, plan, in, out);
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

}  // namespace

BENCHMARK(BM_RealDFT);
BENCHMARK(BM_RealDFTBackward);
BENCHMARK(BM_RealDFTPlain);
BENCHMARK(BM_FftwRealToComplex);
BENCHMARK(BM_RealDCT);
BENCHMARK(BM_RealDCTForward);
BENCHMARK(BM_RealDCTPlain);
BENCHMARK(BM_FftwRedft10);
