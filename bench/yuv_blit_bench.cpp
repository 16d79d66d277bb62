// Converting 1280 x 720 4:2:0 planes to 32-bit pixels: YUV_blit_32bpp (the
// default fast converters, and each converter family on its own) beside
// libyuv's I420ToARGB on the same planes; and stretch mode 4 (2x both ways)
// beside libyuv's conversion followed by its 2x ARGB scale (box filter, and
// point sampling, which gives the same kind of picture as pixel doubling).
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qovutil.h"
#include "yuv/yuv_blit.h"

namespace {

// Both sizes are even, so halving them for the 4:2:0 chroma planes gives exactly 640 x 360 with
// nothing rounded away. An odd size would need the halves rounded up in the buffers, the fills and
// the pitches alike.
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

// Smooth gradients plus noise in every plane, like a decoded photograph.
struct Planes {
  std::vector<uint8_t> y, cb, cr;
  // Holds raw pointers into the three vectors above, so a copied Planes would still point at the
  // buffers of the one it was copied from. Pass it by reference, as planes() does.
  YUVPlaneSet set{};

  Planes()
      : y(size_t{kWidth} * kHeight),
        cb(size_t{kWidth / 2} * (kHeight / 2)),
        cr(size_t{kWidth / 2} * (kHeight / 2)) {
    // The fixed seed gives the same noise in every run. The three fills draw from this one
    // generator in turn, so changing their order or sizes changes the later planes.
    std::mt19937 rng(5);
    auto fill = [&rng](std::vector<uint8_t>& p, uint32_t w, uint32_t h, uint32_t shift) {
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
          // The gradient spans 16 to 235 and the noise adds -4 to 4, so values stay within 12 to
          // 239. With shift 60, the top left sample is 60 + 16 = 76, give or take 4.
          const int v = static_cast<int>((c * 3 + r * 2 + shift) % 220) + 16 +
                        static_cast<int>(rng() % 9) - 4;
          p[size_t{r} * w + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    };
    fill(y, kWidth, kHeight, 0);
    fill(cb, kWidth / 2, kHeight / 2, 60);
    fill(cr, kWidth / 2, kHeight / 2, 130);
    // The vectors already have their final size here; resizing one later could leave its pointer
    // dangling. Rows are packed, so the pitch equals the plane's width.
    set.Y = {1, y.data(), static_cast<int32_t>(kWidth)};
    set.Cb = {1, cb.data(), static_cast<int32_t>(kWidth / 2)};
    set.Cr = {1, cr.data(), static_cast<int32_t>(kWidth / 2)};
  }
};

const Planes& planes() {
  // Built on the first call and then shared, so every converter reads the same bytes.
  static const Planes p;
  return p;
}

void setCounters(benchmark::State& state, uint64_t outPixels) {
  state.SetItemsProcessed(state.iterations());  // frames
  // kIsRate divides the total by the measured time. A 1x frame is 921,600 pixels, or 0.9216 Mpix,
  // so 1 ms a frame shows as 921.6.
  state.counters["Mpix_out/s"] = benchmark::Counter(
      static_cast<double>(outPixels) * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// ---- 1x ------------------------------------------------------------------------------

void YuvBlit(benchmark::State& state) {
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4);
  YUV_init(3);
  for (auto _ : state) {
    YUV_blit_32bpp(out.data(), 0, 0, kWidth * 4, &planes().set, 0, 0, kWidth, kHeight, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, uint64_t{kWidth} * kHeight);
}

void YuvBlitFamily(benchmark::State& state, qov::yuv::Converter converter) {
  // Checked before the loop, so an unsupported family reports an error instead of executing
  // instructions the processor lacks.
  if (!qov::yuv::converterSupported(converter)) {
    state.SkipWithError("converter not supported on this processor");
    return;
  }
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    qov::yuv::blitWith(converter, false, out.data(), 0, 0, kWidth * 4, &planes().set, 0, 0, kWidth,
                       kHeight, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, uint64_t{kWidth} * kHeight);
}

void LibyuvI420ToARGB(benchmark::State& state) {
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 4);
  const Planes& p = planes();
  for (auto _ : state) {
    // Strides are in bytes: 1280 for luma, 640 for each chroma plane and 5120 for the output.
    // libyuv's ARGB lies in memory as blue, green, red, alpha.
    const int r = libyuv::I420ToARGB(p.y.data(), kWidth, p.cb.data(), kWidth / 2, p.cr.data(),
                                     kWidth / 2, out.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  setCounters(state, uint64_t{kWidth} * kHeight);
}

// ---- 2x both ways ----------------------------------------------------------------------

constexpr uint32_t kMode4 = 4u << YUV_STRETCH_SHIFT;

void YuvBlitMode4(benchmark::State& state) {
  // Four bytes a pixel times two each way makes 16 bytes per source pixel.
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 16);
  for (auto _ : state) {
    // The width and height stay those of the source, while the output pitch is that of a doubled
    // row: 2560 pixels, or 10,240 bytes.
    YUV_blit_32bpp(out.data(), 0, 0, kWidth * 8, &planes().set, 0, 0, kWidth, kHeight, kMode4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, uint64_t{kWidth} * kHeight * 4);
}

void LibyuvI420ToARGBThenScale2x(benchmark::State& state, libyuv::FilterMode filter) {
  // Allocated outside the loop, so the time covers the two passes over memory but not the
  // allocation.
  std::vector<uint8_t> between(size_t{kWidth} * kHeight * 4);
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 16);
  const Planes& p = planes();
  for (auto _ : state) {
    int r = libyuv::I420ToARGB(p.y.data(), kWidth, p.cb.data(), kWidth / 2, p.cr.data(), kWidth / 2,
                               between.data(), kWidth * 4, kWidth, kHeight);
    r |= libyuv::ARGBScale(between.data(), kWidth * 4, kWidth, kHeight, out.data(), kWidth * 8,
                           kWidth * 2, kHeight * 2, filter);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Counts the pixels of the scaled picture only, not those of the intermediate one, to match
  // YuvBlitMode4.
  setCounters(state, uint64_t{kWidth} * kHeight * 4);
}

BENCHMARK(YuvBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(YuvBlitFamily, avx2, qov::yuv::Converter::kAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(YuvBlitFamily, sse2, qov::yuv::Converter::kSse2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(YuvBlitFamily, fast_scalar, qov::yuv::Converter::kFastScalar)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(YuvBlitFamily, plain, qov::yuv::Converter::kPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibyuvI420ToARGB)->Unit(benchmark::kMicrosecond);
BENCHMARK(YuvBlitMode4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibyuvI420ToARGBThenScale2x, box, libyuv::kFilterBox)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LibyuvI420ToARGBThenScale2x, point, libyuv::kFilterNone)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
