// What GFileOpen costs: the time of one open and the bytes it reads from
// files, on an unrecognised 100 MB file (every step of the detection chain
// looks at it and refuses it) and on a numbered sequence of twenty 3 MB PNG
// stills (every item is opened once to add up the frames). The counter
// bytes_read is per open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "qovutil.h"
#include "util/file_probe.h"

namespace {

namespace fs = std::filesystem;

// Made once per process, removed at exit.
const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qov_gfile_open_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    {
      std::FILE* f = std::fopen((d / "movie.avi").c_str(), "wb");
      if (f) std::fclose(f);
      fs::resize_file(d / "movie.avi", 100u << 20);
    }
    ImageDesc image{};
    if (allocimage(&image, 1024, 1024, 24) == QOV_IMG_OK) {
      std::mt19937 rng(7);
      for (int64_t i = 0; i < int64_t{image.Pitch} * 1024; ++i)
        image.Pixels[i] = static_cast<uint8_t>(rng());
      savepng((d / "shot01.png").c_str(), &image, 0);
      freeimage(&image);
      for (int i = 2; i <= 20; ++i)
        fs::copy_file(d / "shot01.png",
                      d / ((i < 10 ? "shot0" : "shot") + std::to_string(i) + ".png"));
    }
    return d;
  }();
  return dir;
}

void openOnce(benchmark::State& state, const std::string& name) {
  uint64_t bytes = 0;
  for (auto _ : state) {
    const uint64_t before = qov::fileBytesRead();
    GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                         nullptr, nullptr, nullptr);
    bytes += qov::fileBytesRead() - before;
    GFileClose(g);
  }
  state.counters["bytes_read"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void GFileOpenUnrecognised100MB(benchmark::State& state) {
  openOnce(state, (folder() / "movie.avi").string());
}
BENCHMARK(GFileOpenUnrecognised100MB)->Unit(benchmark::kMillisecond);

void GFileOpenSequenceOf20Pngs(benchmark::State& state) {
  openOnce(state, (folder() / "shot??.png*1-20").string());
}
BENCHMARK(GFileOpenSequenceOf20Pngs)->Unit(benchmark::kMillisecond);

}  // namespace
