// Reading a Zelk movie's frames through the container and its read-ahead
// ring beside plain read() calls of the same frames' bytes into one buffer.
// The video decoding is not timed: with video:1 each frame's decode only tops
// the ring up by a block, as the graphics input's decodes do; with video:0
// (the sound input) nothing reads ahead after the open. The movie, about 200 MB in 1000 frames of
// 150-250 KB at 25 frames a second (a 5 MB ring), is written to a temporary folder once per
// process. Each iteration opens the movie, reads every frame and closes it; both read from the page
// cache after the first pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/zelk_file.h"
#include "zelk/zelk.h"

namespace {

constexpr uint32_t kFrames = 1000;

struct Movie {
  std::string path;
  std::vector<uint32_t> offsets;  // frame starts, then the end
  uint64_t bytes = 0;
};

const Movie& movie() {
  static qovtest::TempDir dir;
  static const Movie m = [] {
    std::mt19937 rng(5);
    qovtest::ZelkMovie z;
    z.width = 640;
    z.height = 480;
    z.rateNumerator = 25;
    for (uint32_t f = 0; f < kFrames; ++f) {
      qovtest::Bytes video(150000 + rng() % 100000);
      for (size_t i = 0; i < video.size(); i += 64)
        video[i] = static_cast<unsigned char>(rng());
      z.frames.push_back({f % 50 == 0, {}, std::move(video)});
    }
    Movie out;
    out.path = dir.file("movie.zlk");
    const qovtest::Bytes file = qovtest::zelkFile(z);
    qovtest::writeFile(out.path, file);
    for (uint32_t f = 1; f <= kFrames + 1; ++f)
      out.offsets.push_back(f <= kFrames ? qovtest::zelkFrameOffset(file, z, f)
                                         : static_cast<uint32_t>(file.size()));
    out.bytes = file.size() - out.offsets.front();
    return out;
  }();
  return m;
}

// One frame per iteration, wrapping to frame 1 after the last, as a player
// reads a movie it has open; the open's own cost (its buffers and the first
// fill of the ring) is left out, as it is paid once per movie.
void ZelkRingRead(benchmark::State& state) {
  const Movie& m = movie();
  qov::zelk::ZelkMovie* h = qov::zelk::ZelkOpen(m.path.c_str(), qov::zelk::kZelkSoundByName);
  if (!h || (h->Flags & qov::zelk::kZelkMemoryMode)) {
    state.SkipWithError("not opened for reading through the ring");
    qov::zelk::ZelkClose(h);
    return;
  }
  h->VideoDecodingOn = static_cast<uint32_t>(state.range(0));
  uint64_t bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qov::zelk::ZelkDecodeFrame(h));
    benchmark::DoNotOptimize(h->Video);
    bytes += h->CurrentFrameSize;
    qov::zelk::ZelkNextFrame(h);
  }
  if (h->ReadError) state.SkipWithError("read error");
  qov::zelk::ZelkClose(h);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void PlainRead(benchmark::State& state) {
  const Movie& m = movie();
  uint32_t largest = 0;
  for (uint32_t f = 0; f < kFrames; ++f)
    largest = std::max(largest, m.offsets[f + 1] - m.offsets[f]);
  std::vector<unsigned char> buffer(largest);
  const int fd = ::open(m.path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  uint64_t bytes = 0;
  uint32_t f = 0;
  for (auto _ : state) {
    if (f == 0) ::lseek(fd, m.offsets.front(), SEEK_SET);
    const uint32_t n = m.offsets[f + 1] - m.offsets[f];
    if (::read(fd, buffer.data(), n) != static_cast<ssize_t>(n)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
    bytes += n;
    f = (f + 1) % kFrames;
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(ZelkRingRead)->ArgName("video")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainRead)->Unit(benchmark::kMicrosecond);

}  // namespace
