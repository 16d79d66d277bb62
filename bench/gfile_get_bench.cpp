// GFileGet on a 1280 x 720 still (a PNG of smooth gradients plus noise, made
// with our own writer at start-up): the whole frame path of one output frame
// (load, resample with the cubic filter, convert into the window), scaled
// down to 640 x 360 and up to 1920 x 1080, and unscaled as the baseline of
// what loading and delivery cost without the resampler. The handle is reset
// before every frame so the still is read again each time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "qovutil.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Written once per process and removed at exit.
const std::string& stillName() {
  static const std::string name = [] {
    std::string path = "/tmp/qov_gfile_get_bench_" + std::to_string(getpid()) + ".png";
    ImageDesc image{};
    if (allocimage(&image, kWidth, kHeight, 32) != QOV_IMG_OK) return std::string();
    std::mt19937 rng(1234);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = image.Pixels + static_cast<ptrdiff_t>(kHeight - 1 - y) * image.Pitch;
      for (int x = 0; x < kWidth; ++x) {
        const int base[4] = {(x + y) * 255 / (kWidth + kHeight), y * 255 / kHeight,
                             x * 255 / kWidth, 255};
        for (int c = 0; c < 4; ++c) {
          const int v = base[c] + static_cast<int>(rng() % 17) - 8;
          row[4 * x + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
    }
    const int32_t rc = savepng(path.c_str(), &image, 0);
    freeimage(&image);
    if (rc != QOV_IMG_OK) return std::string();
    std::atexit([] { std::remove(stillName().c_str()); });
    return path;
  }();
  return name;
}

void GFileGetStill(benchmark::State& state) {
  const std::string& name = stillName();
  if (name.empty()) {
    state.SkipWithError("the still could not be written");
    return;
  }
  const auto w = static_cast<int32_t>(state.range(0));
  const auto h = static_cast<int32_t>(state.range(1));
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, w, h, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                       nullptr, nullptr, nullptr);
  if (!g) {
    state.SkipWithError("GFileOpen failed");
    return;
  }
  for (auto _ : state) {
    GFileReset(g);
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // frames
  GFileClose(g);
}

BENCHMARK(GFileGetStill)
    ->Args({640, 360})
    ->Args({1920, 1080})
    ->Args({kWidth, kHeight})
    ->Unit(benchmark::kMillisecond);

}  // namespace
