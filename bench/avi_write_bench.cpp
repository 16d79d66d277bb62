// AVI output at 1280 x 720: frames per second written through OGFilePut as
// full frames and as Motion-JPEG (quality 90), beside GStreamer's avimux on
// the same kind of pictures (videotestsrc, raw BGR and jpegenc quality 90).
// Then the long captures: a full-frame file past 1 GB and one past 4 GB,
// which must demux whole in GStreamer (every frame's bytes come back); they
// run once each and report the bytes written per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qovutil.h"

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint64_t kFrameBytes = uint64_t{kWidth} * 3 * kHeight;  // 24-bit rows, no padding

std::string tempName(const char* what) {
  return "/tmp/qov_avi_bench_" + std::to_string(getpid()) + "_" + what + ".avi";
}

// Smooth gradients that move from frame to frame, alpha 255.
std::vector<uint32_t> picture(int seed) {
  std::vector<uint32_t> px(static_cast<size_t>(kWidth) * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t b = (x + static_cast<uint32_t>(seed) * 3) & 0xFF;
      const uint32_t g = (y + static_cast<uint32_t>(seed)) & 0xFF;
      const uint32_t r = ((x + y) / 4) & 0xFF;
      px[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return px;
}

uint8_t quiet(const char*, int32_t) {
  return 0;
}

OGFile* createOutput(const std::string& name, uint32_t frames, const char* codec) {
  OGFilePresetCompression(codec, 90);
  return OGFileCreate(nullptr, name.c_str(), frames, 30, 1, kWidth, kHeight, kWidth, quiet,
                      OGFILE_REPLACE, 0);
}

void writeFrames(benchmark::State& state, const char* codec) {
  const std::string name = tempName(codec);
  const std::vector<uint32_t> frames[2] = {picture(0), picture(1)};
  OGFile* o = createOutput(name, 1u << 20, codec);
  if (!o) {
    state.SkipWithError("OGFileCreate failed");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    OGFilePut(o, frames[n & 1].data(), nullptr);
    ++n;
  }
  OGFileClose(o);
  unlink(name.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_AviWriteFullFrames(benchmark::State& state) {
  writeFrames(state, "raw");
}
BENCHMARK(BM_AviWriteFullFrames)->Unit(benchmark::kMillisecond);

void BM_AviWriteMotionJpeg90(benchmark::State& state) {
  writeFrames(state, "mjpeg");
}
BENCHMARK(BM_AviWriteMotionJpeg90)->Unit(benchmark::kMillisecond);

// The peer: GStreamer making the same number of frames per run; the time of
// the whole run (start-up included) over its frames.
void gstWrite(benchmark::State& state, const char* encode) {
  constexpr int kFrames = 120;
  const std::string name = tempName("gst");
  const std::string command =
      "gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" + std::to_string(kFrames) +
      " ! video/x-raw,format=BGR,width=1280,height=720,framerate=30/1 ! " + encode +
      "avimux ! filesink location=" + name + " >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gst-launch-1.0 failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / kFrames);
  }
  unlink(name.c_str());
  state.SetItemsProcessed(state.iterations());
}

void BM_GstAvimuxFullFrames(benchmark::State& state) {
  gstWrite(state, "");
}
BENCHMARK(BM_GstAvimuxFullFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GstAvimuxJpeg90(benchmark::State& state) {
  gstWrite(state, "jpegenc quality=90 ! ");
}
BENCHMARK(BM_GstAvimuxJpeg90)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The bytes GStreamer's demuxer gives back for the video stream.
uint64_t demuxedVideoBytes(const std::string& name) {
  const std::string command = "gst-launch-1.0 -q filesrc location=" + name +
                              " ! avidemux ! fdsink fd=1 2>/dev/null | wc -c";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  unsigned long long bytes = 0;
  if (std::fscanf(p, "%llu", &bytes) != 1) bytes = 0;
  pclose(p);
  return bytes;
}

// A long capture of full frames: `frames` frames, then GStreamer must give
// back every one of them.
void longCapture(benchmark::State& state, uint32_t frames) {
  const std::string name = tempName("long");
  const std::vector<uint32_t> px = picture(0);
  for (auto _ : state) {
    OGFile* o = createOutput(name, frames, "raw");
    if (!o) {
      state.SkipWithError("OGFileCreate failed");
      break;
    }
    for (uint32_t i = 0; i < frames; ++i)
      OGFilePut(o, px.data(), nullptr);
    const uint32_t error = o->Error;
    const uint64_t size = OGFileClose(o);
    state.PauseTiming();
    state.counters["file_bytes"] = static_cast<double>(size);
    const uint64_t back = demuxedVideoBytes(name);
    state.counters["frames_demuxed"] = static_cast<double>(back / kFrameBytes);
    if (error || back != frames * kFrameBytes)
      state.SkipWithError("GStreamer did not give back every frame");
    state.ResumeTiming();
  }
  unlink(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames * kFrameBytes));
}

// 400 frames: 1.1 GB, two RIFF segments.
void BM_AviWritePast1GB(benchmark::State& state) {
  longCapture(state, 400);
}
BENCHMARK(BM_AviWritePast1GB)->Iterations(1)->Unit(benchmark::kSecond);

// 1600 frames: 4.4 GB, past what 32-bit offsets reach.
void BM_AviWritePast4GB(benchmark::State& state) {
  longCapture(state, 1600);
}
BENCHMARK(BM_AviWritePast4GB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
