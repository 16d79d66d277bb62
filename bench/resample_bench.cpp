// Resampling a 1280 x 720 32-bit photo-like picture with the cubic filter,
// down to 640 x 360 and up to 1920 x 1080, beside stb_image_resize's
// Mitchell filter on the same pixels (four independent channels, reflected
// edges, linear colour space).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ginput/dsp/resampler.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace {

constexpr uint32_t kSrcWidth = 1280;
constexpr uint32_t kSrcHeight = 720;

// Smooth gradients in every channel plus a little noise, like a photograph.
const std::vector<uint8_t>& sourcePixels() {
  // Built on first use and kept until exit, because sourceView() hands out a bare pointer into
  // this vector. The size_t in the size keeps the product out of 32-bit arithmetic.
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(size_t{kSrcWidth} * kSrcHeight * 4);
    std::mt19937 rng(1234);
    for (uint32_t y = 0; y < kSrcHeight; ++y) {
      for (uint32_t x = 0; x < kSrcWidth; ++x) {
        uint8_t* q = &p[(size_t{y} * kSrcWidth + x) * 4];
        // The ramps stop just short of full scale: x = 1279 gives 1279 * 255 / 1280 = 254. The
        // fourth channel is a constant 255 before noise.
        const int base[4] = {static_cast<int>(x * 255 / kSrcWidth),
                             static_cast<int>(y * 255 / kSrcHeight),
                             static_cast<int>((x + y) * 255 / (kSrcWidth + kSrcHeight)), 255};
        for (int c = 0; c < 4; ++c) {
          // The remainder 0 to 16 is cast to int before 8 is taken off, so the noise runs from -8
          // to 8 and can go negative. Clamping is needed because 254 + 8 = 262 would otherwise
          // wrap to 6 in a byte; the fourth channel ends up between 247 and 255.
          const int v = base[c] + static_cast<int>(rng() % 17) - 8;
          q[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
    return p;
  }();
  return pixels;
}

// The view owns no pixels. Its second field is the row distance in bytes, 1280 * 4 = 5120.
qov::ginput::FrameView sourceView() {
  return qov::ginput::FrameView{sourcePixels().data(),
                                static_cast<int32_t>(kSrcWidth * 4),
                                kSrcWidth,
                                kSrcHeight,
                                32,
                                nullptr};
}

// Call this after the timed loop, when the iteration count is final. The rate counts output
// pixels, not source pixels: a 1920 x 1080 frame adds 2.0736 Mpix and a 640 x 360 frame 0.2304, so
// the two sizes can be compared per pixel produced.
void setCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["Mpix_out/s"] =
      benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) * 1e-6 *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// A pass as the frame pipeline uses it: prepared once, run per frame.
void ResampleQov(benchmark::State& state, qov::ginput::ResampleKernel kernel) {
  // This test has to come before any run, since executing instructions the processor lacks would
  // end the whole process; here only this entry is reported as skipped.
  if (!qov::ginput::resampleKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  // Allocated outside the loop, so the output buffer's allocation is not timed. Rows are packed,
  // dw * 4 bytes apart, and the pitch given to run() must agree with this size.
  std::vector<uint8_t> out(size_t{dw} * dh * 4);
  qov::ginput::Scaler scaler;
  // The source and target sizes here must match the view and the output buffer used in the loop.
  scaler.prepare({kSrcWidth, kSrcHeight, dw, dh}, qov::ginput::kFilterCubic);
  const qov::ginput::FrameView src = sourceView();
  for (auto _ : state) {
    scaler.run(src, qov::ginput::Frame32{out.data(), static_cast<int32_t>(dw * 4)}, kernel);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state);
}

// The same with the tables and scratch built on every frame, as the peer does.
void ResampleQovWithSetup(benchmark::State& state) {
  const auto dw = static_cast<uint32_t>(state.range(0));
  const auto dh = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> out(size_t{dw} * dh * 4);
  const qov::ginput::FrameView src = sourceView();
  for (auto _ : state) {
    // Declared inside the loop so that construction, prepare() and destruction are all timed with
    // the frame. This is the fairer figure to set beside the stb one, which also works out its
    // filter and scratch memory in each call.
    qov::ginput::Scaler scaler;
    scaler.prepare({kSrcWidth, kSrcHeight, dw, dh}, qov::ginput::kFilterCubic);
    scaler.run(src, qov::ginput::Frame32{out.data(), static_cast<int32_t>(dw * 4)});
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state);
}

void ResampleStbMitchell(benchmark::State& state) {
  const int dw = static_cast<int>(state.range(0));
  const int dh = static_cast<int>(state.range(1));
  std::vector<uint8_t> out(size_t(dw) * dh * 4);
  const uint8_t* src = sourcePixels().data();
  for (auto _ : state) {
    // stb returns 0 on failure and 1 on success; the result is only kept alive, not checked.
    const int ok =
        stbir_resize_uint8_generic(src, kSrcWidth, kSrcHeight, kSrcWidth * 4, out.data(), dw, dh,
                                   dw * 4, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_REFLECT,
                                   STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  setCounters(state);
}

// Every entry below takes its sizes from here, so the kernels and stb are measured on equal work.
// The order is width, then height, as range(0) and range(1) are read above. The sizes are a
// halving and an enlargement by 1.5 in each direction.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
}

// This entry takes whichever kernel the library reports as active, while the next three force one
// by name.
BENCHMARK_CAPTURE(ResampleQov, active, qov::ginput::activeResampleKernel())->Apply(sizes);
BENCHMARK_CAPTURE(ResampleQov, avx2, qov::ginput::ResampleKernel::kAvx2)->Apply(sizes);
BENCHMARK_CAPTURE(ResampleQov, sse2, qov::ginput::ResampleKernel::kSse2)->Apply(sizes);
BENCHMARK_CAPTURE(ResampleQov, plain, qov::ginput::ResampleKernel::kPlain)->Apply(sizes);
BENCHMARK(ResampleQovWithSetup)->Apply(sizes);
BENCHMARK(ResampleStbMitchell)->Apply(sizes);

}  // namespace
