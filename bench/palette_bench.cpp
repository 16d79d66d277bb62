// One 236-colour palette for a 640 x 480 photo-like still (smooth colour
// fields plus noise, written as a PNG with our own writer at start-up):
//   PaletteAnalysis    GFileBestPalette on a handle of the still (load,
//                      histogram, box splitting, slot placement);
//   PaletteFrame       a whole 8-bit frame through GFileGet (the palette
//                      source loads the still too, then every pixel is
//                      matched to the palette);
//   Pngquant/speed     the pngquant program on the same PNG, timed by hand
//                      around the subprocess (start-up, decode, quantise,
//                      remap, encode).
// Each reports "mse", the mean squared error per channel sample of its
// 8-bit result against the original picture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qovutil.h"

extern char** environ;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kFirst = 10;
constexpr uint32_t kCount = 236;

// The picture as red, green, blue bytes, rows from the top.
const std::vector<uint8_t>& picture() {
  static const std::vector<uint8_t> rgb = [] {
    std::vector<uint8_t> out(size_t{kWidth} * kHeight * 3);
    std::mt19937 rng(4321);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double base[3] = {
            128 + 100 * std::sin(x / 37.0 + y / 53.0),
            128 + 90 * std::sin(y / 29.0 - x / 71.0 + 1.0),
            128 + 80 * std::cos((x + y) / 45.0) + 20 * std::sin(x / 13.0),
        };
        for (int c = 0; c < 3; ++c) {
          const int v = static_cast<int>(base[c]) + static_cast<int>(rng() % 17) - 8;
          out[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3 + c] =
              static_cast<uint8_t>(v < 0     ? 0
                                   : v > 255 ? 255
                                             : v);
        }
      }
    }
    return out;
  }();
  return rgb;
}

std::string tempName(const char* what) {
  return "/tmp/qov_palette_bench_" + std::to_string(getpid()) + "_" + what + ".png";
}

// Written once per process and removed at exit.
const std::string& stillName() {
  static const std::string name = [] {
    std::string path = tempName("in");
    ImageDesc image{};
    if (allocimage(&image, kWidth, kHeight, 24) != QOV_IMG_OK) return std::string();
    const std::vector<uint8_t>& rgb = picture();
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = image.Pixels + static_cast<ptrdiff_t>(kHeight - 1 - y) * image.Pitch;
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
        row[3 * x] = p[2];
        row[3 * x + 1] = p[1];
        row[3 * x + 2] = p[0];
      }
    }
    const int32_t rc = savepng(path.c_str(), &image, 0);
    freeimage(&image);
    if (rc != QOV_IMG_OK) return std::string();
    std::atexit([] {
      std::remove(stillName().c_str());
      std::remove(tempName("pngquant").c_str());
    });
    return path;
  }();
  return name;
}

// Mean squared error per channel sample of an indexed picture (rows from the
// top, `pitch` bytes apart) with a red-green-blue palette.
double indexedError(const uint8_t* pixels, ptrdiff_t pitch, const uint8_t* rgbPalette) {
  const std::vector<uint8_t>& rgb = picture();
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = pixels + pitch * y;
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* want = &rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
      const uint8_t* got = rgbPalette + 3 * size_t{row[x]};
      for (int c = 0; c < 3; ++c) {
        const double d = double(got[c]) - want[c];
        sum += d * d;
      }
    }
  }
  return sum / (double(kWidth) * kHeight * 3);
}

GFile* openEightBit(const std::string& name) {
  // Palette mode 1 (always analyse), entries 10-245, no static colours, no
  // pre-dither.
  return GFileOpen(name.c_str(), 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kFirst, kCount, 0, 2, 2,
                   nullptr, nullptr, nullptr);
}

void PaletteAnalysis(benchmark::State& state) {
  const std::string& name = stillName();
  GFile* g = name.empty() ? nullptr : openEightBit(name);
  if (!g) {
    state.SkipWithError("the still could not be written or opened");
    return;
  }
  uint8_t palette[768] = {};
  for (auto _ : state) {
    GFileReset(g);
    benchmark::DoNotOptimize(
        GFileBestPalette(g, palette, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1.0f, 0));
    benchmark::ClobberMemory();
  }
  GFileClose(g);
  state.SetItemsProcessed(state.iterations());  // palettes
}
BENCHMARK(PaletteAnalysis)->Unit(benchmark::kMillisecond);

void PaletteFrame(benchmark::State& state) {
  const std::string& name = stillName();
  GFile* g = name.empty() ? nullptr : openEightBit(name);
  if (!g) {
    state.SkipWithError("the still could not be written or opened");
    return;
  }
  for (auto _ : state) {
    GFileReset(g);
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    benchmark::ClobberMemory();
  }
  state.counters["mse"] = indexedError(g->OutBuffer, g->OutPitch, g->Palette);
  GFileClose(g);
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(PaletteFrame)->Unit(benchmark::kMillisecond);

// Runs pngquant at `speed` on the still; false when it cannot run or fails.
bool runPngquant(int speed, const std::string& out) {
  const std::string speedText = std::to_string(speed);
  const std::string colours = std::to_string(kCount);
  std::vector<std::string> args = {"pngquant", "--force",  "--speed", speedText,
                                   colours,    "--output", out,       stillName()};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "pngquant", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Pngquant(benchmark::State& state) {
  const std::string& name = stillName();
  if (name.empty()) {
    state.SkipWithError("the still could not be written");
    return;
  }
  const int speed = static_cast<int>(state.range(0));
  const std::string out = tempName("pngquant");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = runPngquant(speed, out);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("pngquant did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // Read back as colour, whatever depth pngquant chose.
  ImageDesc image{};
  if (allocimage(&image, kWidth, kHeight, 24) != QOV_IMG_OK ||
      loadpng(out.c_str(), &image) != QOV_IMG_OK) {
    freeimage(&image);
    state.SkipWithError("the pngquant result could not be read");
    return;
  }
  const std::vector<uint8_t>& rgb = picture();
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    // The image rows are stored bottom-up, blue, green, red.
    const uint8_t* row = image.Pixels + static_cast<ptrdiff_t>(kHeight - 1 - y) * image.Pitch;
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* want = &rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const double d = double(row[3 * x + 2 - c]) - want[c];
        sum += d * d;
      }
    }
  }
  state.counters["mse"] = sum / (double(kWidth) * kHeight * 3);
  freeimage(&image);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Pngquant)->DenseRange(1, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
