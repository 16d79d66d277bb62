// AVI output at 1280 x 720: frames per second written through OGFilePut as
// full frames and as Motion-JPEG (quality 90), beside GStreamer's avimux on
// the same kind of pictures (videotestsrc, raw BGR and jpegenc quality 90).
// Then the long captures: a full-frame file past 1 GB and one past 4 GB,
// which must demux whole in GStreamer (every frame's bytes come back) and
// read back whole through GFileGet (every frame, with no warning); they run
// once each and report the bytes written per second and the frames read back
// per second. Last, reading 1280 x 720 files of ours back through GFileGet,
// beside GStreamer's avidemux (and jpegdec for Motion-JPEG) on the same files,
// delivering the same 32-bit pixels.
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

// Runs a GStreamer pipeline of `frames` frames once an iteration; the time
// of the whole run (start-up included) over its frames.
void timeGst(benchmark::State& state, const std::string& command, int frames) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gst-launch-1.0 failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / frames);
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer: GStreamer making the same number of frames per run; the time of
// the whole run (start-up included) over its frames.
void gstWrite(benchmark::State& state, const char* encode) {
  constexpr int kFrames = 120;
  const std::string name = tempName("gst");
  const std::string command =
      "gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=" + std::to_string(kFrames) +
      " ! video/x-raw,format=BGR,width=1280,height=720,framerate=30/1 ! " + encode +
      "avimux ! filesink location=" + name + " >/dev/null 2>&1";
  timeGst(state, command, kFrames);
  unlink(name.c_str());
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

// Warnings and errors the reader sent while reading back.
int readProblems = 0;
uint8_t countProblems(const char*, int32_t code) {
  if (code >= 2) ++readProblems;
  return 0;
}

// Reads every frame of an AVI file of ours through GFileGet; the frames
// read, or 0 when the file would not open or the reader complained.
uint32_t readBack(const std::string& name, uint32_t frames) {
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0,
                       0, 2, nullptr, nullptr, countProblems);
  if (!g) return 0;
  // The open warns of a file past 2 GB, as it should; only what reading
  // the frames sends counts.
  readProblems = 0;
  for (uint32_t i = 0; i < frames; ++i)
    if (!GFileGet(g, 0, 0, 0, 100, 1.0f, 0)) break;
  const uint32_t read = g->AllFrames == frames ? g->FramesRead : 0;
  GFileClose(g);
  return readProblems ? 0 : read;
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
    const auto start = std::chrono::steady_clock::now();
    const uint32_t read = readBack(name, frames);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.counters["frames_read_back"] = read;
    state.counters["read_back_fps"] = read / took.count();
    // After an error the state takes no more timing calls.
    if (error || back != frames * kFrameBytes || read != frames) {
      const std::string what = "frames demuxed by GStreamer " + std::to_string(back / kFrameBytes) +
                               ", read back by ours " + std::to_string(read) + " of " +
                               std::to_string(frames);
      state.SkipWithError(what.c_str());
      break;
    }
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

// Reading back: a 1280 x 720 file of ours of kReadFrames frames, read
// through GFileGet, frames per second.
constexpr uint32_t kReadFrames = 120;

std::string writtenFile(const char* codec) {
  const std::string name = tempName(codec);
  const std::vector<uint32_t> frames[2] = {picture(0), picture(1)};
  OGFile* o = createOutput(name, kReadFrames, codec);
  if (!o) return "";
  for (uint32_t i = 0; i < kReadFrames; ++i)
    OGFilePut(o, frames[i & 1].data(), nullptr);
  const bool ok = o->Error == 0;
  OGFileClose(o);
  return ok ? name : "";
}

void readFrames(benchmark::State& state, const char* codec) {
  const std::string name = writtenFile(codec);
  if (name.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  for (auto _ : state)
    if (readBack(name, kReadFrames) != kReadFrames) {
      state.SkipWithError("our reader did not give back every frame");
      break;
    }
  unlink(name.c_str());
  state.SetItemsProcessed(state.iterations() * kReadFrames);
}

void BM_AviReadFullFrames(benchmark::State& state) {
  readFrames(state, "raw");
}
BENCHMARK(BM_AviReadFullFrames)->Unit(benchmark::kMillisecond);

void BM_AviReadMotionJpeg90(benchmark::State& state) {
  readFrames(state, "mjpeg");
}
BENCHMARK(BM_AviReadMotionJpeg90)->Unit(benchmark::kMillisecond);

// The peer on the same file, doing the same work as GFileGet: our reader
// delivers 32-bit pixels (blue, green, red, 0) decoded with the accurate
// integer transform, so GStreamer's frames go through videoconvert to BGRx
// and jpegdec uses the same transform (by default it takes the fast one and
// gives planar YUV). One thread each: the pipeline has no queue, and
// videoconvert is held to one thread. The whole run (start-up included) over
// its frames.
void gstRead(benchmark::State& state, const char* codec, const char* decode) {
  const std::string name = writtenFile(codec);
  if (name.empty()) {
    state.SkipWithError("the file could not be written");
    return;
  }
  const std::string command = "gst-launch-1.0 -q filesrc location=" + name + " ! avidemux ! " +
                              decode +
                              "videoconvert n-threads=1 ! video/x-raw,format=BGRx ! "
                              "fakesink >/dev/null 2>&1";
  timeGst(state, command, kReadFrames);
  unlink(name.c_str());
}

void BM_GstAvidemuxFullFrames(benchmark::State& state) {
  gstRead(state, "raw", "");
}
BENCHMARK(BM_GstAvidemuxFullFrames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GstAvidemuxJpegdec(benchmark::State& state) {
  gstRead(state, "mjpeg", "jpegdec idct-method=islow ! ");
}
BENCHMARK(BM_GstAvidemuxJpegdec)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
