// Reading a 1280 x 720 VP8 movie through GFileGet (32-bit pictures, the
// DirectShow reader over GStreamer) beside GStreamer alone decoding the same
// file to the same pixels (decodebin ! videoconvert ! BGRx ! fakesink). Both
// run as whole processes, start-up included, once an iteration; the time is
// per frame. The aim is at least 0.9 of GStreamer's frame rate: the pulled
// hand-over should cost little.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kFrames = 120;

// Made once per process with gst-launch-1.0 and removed at exit.
const std::string& movieName() {
  static const std::string name = [] {
    const std::string path = "/tmp/qov_movie_read_bench_" + std::to_string(getpid()) + ".webm";
    const std::string command =
        "gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" + std::to_string(kFrames) +
        " ! video/x-raw,width=1280,height=720,framerate=30/1 ! vp8enc deadline=1 "
        "target-bitrate=4000000 ! webmmux ! filesink location=" +
        path + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    std::atexit([] { std::remove(movieName().c_str()); });
    return path;
  }();
  return name;
}

void timeRuns(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kFrames);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MovieGFileGetVp8(benchmark::State& state) {
  if (movieName().empty()) {
    state.SkipWithError("gst-launch-1.0 could not make the movie");
    return;
  }
  const std::string reader =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qov_movie_read").string();
  timeRuns(state, reader + " " + movieName() + " >/dev/null");
}
BENCHMARK(BM_MovieGFileGetVp8)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_GstDecodeVp8(benchmark::State& state) {
  if (movieName().empty()) {
    state.SkipWithError("gst-launch-1.0 could not make the movie");
    return;
  }
  timeRuns(state, "gst-launch-1.0 -q filesrc location=" + movieName() +
                      " ! decodebin ! videoconvert ! video/x-raw,format=BGRx ! fakesink "
                      ">/dev/null 2>&1");
}
BENCHMARK(BM_GstDecodeVp8)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
