// Quintor decoding through GFileGet (8-bit output, no scaling) beside the same
// pictures stored as an FLC file and read by our FLIC reader. Two 640 x 480
// movies of 30 frames mix the block kinds: flat areas become solid blocks,
// two-tone text-like areas two-colour blocks, and about half the picture
// stays still and is skipped. In the drawn movie (noise:0) the rest is
// shaded in flat 2 x 2 quarters (quadrant full blocks); in the noisy one
// (noise:1) it is noise in 48 shades (plain full blocks, whose 11- and
// 12-bit codes are the slowest case of the format: FLC stores such pixels
// as they are). The movie is read to its end and reset, one frame per
// iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/quintor_file.h"
#include "support/tempdir.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr uint32_t kFrames = 30;

// noise: the third band is noise (full blocks); otherwise it is shaded in
// flat 2 x 2 quarters, as drawn animation often is (quadrant blocks).
std::vector<qovtest::Bytes> pictures(bool noise) {
  std::mt19937 rng(77);
  std::vector<qovtest::Bytes> out;
  qovtest::Bytes p(kWidth * kHeight);
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t& v = p[y * kWidth + x];
        if (f > 0 && x < kWidth / 2) continue;  // the left half stands still
        const uint32_t band = (y / 32 + x / 160 + f) % 3;
        v = band == 0   ? static_cast<uint8_t>(20 + (x / 64 + f) % 8)                   // flat
            : band == 1 ? static_cast<uint8_t>((x * 7 + y * 3 + f) % 5 < 2 ? 200 : 30)  // two tones
            : noise     ? static_cast<uint8_t>(100 + rng() % 48)            // noise, in 48 shades
                        : static_cast<uint8_t>(60 + (x / 2 + y / 2 + f) % 16);  // quarters
      }
    out.push_back(p);
  }
  return out;
}

struct Files {
  std::string quintor, flc;
};

Files writeFiles(const qovtest::TempDir& dir, bool noise) {
  Files out{dir.file(noise ? "mixed.qnt" : "drawn.qnt"),
            dir.file(noise ? "mixed.flc" : "drawn.flc")};
  const std::vector<qovtest::Bytes> pics = pictures(noise);
  std::array<uint8_t, 768> palette{};
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<uint8_t>((i * 5) % 64);
  qovtest::QuintPictures p{kWidth, kHeight, true, pics, {palette}};
  qovtest::writeFile(out.quintor, qovtest::quintorFile(qovtest::quintorPictureMovie(p)));
  const std::array<uint8_t, 768> shown = qovtest::quintorShownPalette(palette);
  QOVOFlic* o = QOVOFlicCreate(out.flc.c_str(), kWidth, kHeight, -6667);
  for (uint32_t i = 0; o && i < kFrames; ++i)
    QOVOFlicPutNext(o, pics[i].data(), i == 0 ? shown.data() : nullptr);
  if (!o || QOVOFlicClose(o) == 0) out.flc.clear();
  return out;
}

// Written once per process and removed at exit.
const Files& files(bool noise) {
  static qovtest::TempDir dir;
  static const Files mixed = writeFiles(dir, true);
  static const Files drawn = writeFiles(dir, false);
  return noise ? mixed : drawn;
}

void readMovie(benchmark::State& state, const std::string& name) {
  if (name.empty()) {
    state.SkipWithError("the movie could not be written");
    return;
  }
  GFile* g = GFileOpen(name.c_str(), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 2,
                       nullptr, nullptr, nullptr);
  if (!g) {
    state.SkipWithError("GFileOpen failed");
    return;
  }
  uint32_t delivered = 0;
  for (auto _ : state) {
    if (delivered == g->OutFrames) {
      GFileReset(g);
      delivered = 0;
    }
    benchmark::DoNotOptimize(GFileGet(g, 0, 0, 0, 100, 1.0f, 0));
    ++delivered;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // What a frame costs to read from disk.
  std::error_code error;
  const auto bytes = std::filesystem::file_size(name, error);
  if (!error) state.counters["file_KiB_per_frame"] = static_cast<double>(bytes) / 1024 / kFrames;
  GFileClose(g);
}

// noise:1: a third of the moving half is noise; noise:0: it is drawn.
void QuintorGFileGet8(benchmark::State& state) {
  readMovie(state, files(state.range(0) != 0).quintor);
}
void FlcGFileGet8(benchmark::State& state) {
  readMovie(state, files(state.range(0) != 0).flc);
}

BENCHMARK(QuintorGFileGet8)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(FlcGFileGet8)->ArgName("noise")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
