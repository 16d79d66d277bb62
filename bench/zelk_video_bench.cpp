// Decoding and converting a 1280 x 720 Zelk movie to 32-bit pixels, one
// core, beside GStreamer's VP8 decoder on the same pictures. The movie is a
// generated "natural" one: a key frame of intra blocks, then frames of mostly
// skip and motion blocks with some inter, intra and fill blocks, motion kept
// inside the picture. Its decoded pictures are encoded with vp8enc at the
// Zelk movie's own bit rate (one thread), and the VP8 side times
// gst-launch-1.0 decoding that file to raw pictures with one thread, less
// the same pipeline's run without the decoder. Frames per second are the
// items-per-second counter; the clocked runs also give the share of time
// per stage (bits and bundles, blocks, transform, conversion, the rest).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/zelk_file.h"
#include "support/zelk_video_writer.h"
#include "zelk/zelk.h"
#include "zelk/zelk_copy.h"
#include "zelk/zelk_stage_clock.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 60, kRate = 30;
// Low-frequency coefficients the blocks carry beside the DC.
constexpr int kAcPositions[6] = {1, 2, 8, 9, 16, 3};

qovtest::ZelkBlock randomBlock(std::mt19937& rng, bool key, uint32_t column, uint32_t band,
                               const qovtest::ZelkPlaneDesc& plane) {
  qovtest::ZelkBlock b;
  const uint32_t pick = key ? 90 : rng() % 100;
  auto coefficients = [&](qovtest::ZelkBlock& blk) {
    blk.coefficients[0] = static_cast<int16_t>(rng() % 1024);
    for (int i = 0; i < 4; ++i)
      blk.coefficients[kAcPositions[rng() % 6]] = static_cast<int16_t>(int(rng() % 41) - 20);
    blk.quant = static_cast<uint8_t>(rng() % 8);
  };
  auto motion = [&](qovtest::ZelkBlock& blk) {
    const int maxX = static_cast<int>((plane.columns - 1 - column) * 8);
    const int maxY = static_cast<int>((plane.bands - 1 - band) * 8);
    blk.dx = std::clamp(int(rng() % 9) - 4, -static_cast<int>(column * 8), maxX);
    blk.dy = std::clamp(int(rng() % 9) - 4, -static_cast<int>(band * 8), maxY);
  };
  if (pick < 50) {
    b.type = qovtest::kZelkSkip;
  } else if (pick < 75) {
    b.type = qovtest::kZelkMotion;
    motion(b);
  } else if (pick < 87) {
    b.type = qovtest::kZelkInter;
    motion(b);
    coefficients(b);
    b.coefficients[0] = static_cast<int16_t>(int(rng() % 65) - 32);
  } else if (pick < 95) {
    b.type = qovtest::kZelkIntra;
    coefficients(b);
  } else {
    b.type = qovtest::kZelkFill;
    b.colour = static_cast<uint8_t>(16 + rng() % 200);
  }
  return b;
}

void randomPlane(std::mt19937& rng, bool key, qovtest::ZelkPlaneDesc& plane) {
  for (uint32_t band = 0; band < plane.bands; ++band)
    for (uint32_t column = 0; column < plane.columns; ++column)
      plane.at(column, band) = randomBlock(rng, key, column, band, plane);
}

struct Files {
  qovtest::TempDir dir;
  std::string zelk, vp8;
  uint64_t zelkBytes = 0;
  bool vp8Made = false;
};

// Writes the Zelk movie, decodes it once to I420 pictures and has vp8enc
// code them at the same bit rate.
const Files& files() {
  static Files f;
  static const bool made = [] {
    std::mt19937 rng(21);
    qovtest::ZelkVideoFormat format;
    format.width = kWidth;
    format.height = kHeight;
    std::vector<qovtest::ZelkFrameDesc> frames;
    for (uint32_t k = 0; k < kFrames; ++k) {
      qovtest::ZelkFrameDesc d = qovtest::zelkUniformFrame(format, {});
      d.key = k == 0;
      randomPlane(rng, d.key, d.luma);
      randomPlane(rng, d.key, d.chroma1);
      randomPlane(rng, d.key, d.chroma2);
      frames.push_back(std::move(d));
    }
    qovtest::ZelkMovie m = qovtest::zelkVideoMovie(format, frames);
    m.rateNumerator = kRate;
    const qovtest::Bytes file = qovtest::zelkFile(m);
    f.zelk = f.dir.file("natural.zlk");
    qovtest::writeFile(f.zelk, file);
    f.zelkBytes = file.size();

    // The decoded pictures as raw I420 (luma, blue-driving, red-driving).
    const std::string raw = f.dir.file("natural.yuv");
    std::ofstream out(raw, std::ios::binary);
    qov::zelk::ZelkMovie* h = qov::zelk::ZelkOpen(f.zelk.c_str(), qov::zelk::kZelkGraphicsByName);
    if (!h) return false;
    for (uint32_t k = 0; k < kFrames; ++k) {
      qov::zelk::ZelkDecodeFrame(h);
      const qov::zelk::ZelkFrameBuffers* fb = h->FrameBuffers;
      const qov::zelk::ZelkPlaneSet& set = fb->Sets[fb->CurrentSet];
      auto plane = [&](const qov::zelk::ZelkPlane& p, uint32_t w, uint32_t rows) {
        for (uint32_t y = 0; y < rows; ++y)
          out.write(reinterpret_cast<const char*>(p.address + size_t{y} * p.pitch), w);
      };
      plane(set.planes[qov::zelk::kZelkY], kWidth, kHeight);
      plane(set.planes[qov::zelk::kZelkCb], kWidth / 2, kHeight / 2);
      plane(set.planes[qov::zelk::kZelkCr], kWidth / 2, kHeight / 2);
      qov::zelk::ZelkNextFrame(h);
    }
    qov::zelk::ZelkClose(h);
    out.close();
    f.vp8 = f.dir.file("natural.webm");
    const uint64_t bitRate = f.zelkBytes * 8 * kRate / kFrames;
    const std::string command =
        "gst-launch-1.0 -q filesrc location=" + raw +
        " ! rawvideoparse width=" + std::to_string(kWidth) + " height=" + std::to_string(kHeight) +
        " format=i420 framerate=" + std::to_string(kRate) +
        "/1 ! vp8enc threads=1 end-usage=cbr target-bitrate=" + std::to_string(bitRate) +
        " ! webmmux ! filesink location=" + f.vp8 + " >/dev/null 2>&1";
    f.vp8Made = std::system(command.c_str()) == 0;
    return true;
  }();
  (void)made;
  return f;
}

// Counter ticks one switch of the stage clock costs, charged to the stage
// it enters: switches with nothing between them.
double stageSwitchTicks() {
  static const double ticks = [] {
    constexpr int kSwitches = 200000;
    qov::zelk::ZelkStageClock c;
    c.start(qov::zelk::kZelkStageOther);
    for (int i = 0; i < kSwitches; ++i)
      c.enter(i & 1 ? qov::zelk::kZelkStageBits : qov::zelk::kZelkStageBlocks);
    c.enter(qov::zelk::kZelkStageOther);
    return static_cast<double>(c.ticks[qov::zelk::kZelkStageBits] +
                               c.ticks[qov::zelk::kZelkStageBlocks]) /
           kSwitches;
  }();
  return ticks;
}

// The share of each stage in the clocked decode + convert, less what the
// clock's own switches cost; they add up to 1.
void reportShares(benchmark::State& state, const qov::zelk::ZelkStageClock& clock) {
  static constexpr const char* kNames[qov::zelk::kZelkStageCount] = {
      "share_other", "share_bits", "share_blocks", "share_idct", "share_conversion"};
  const double cost = stageSwitchTicks();
  double net[qov::zelk::kZelkStageCount], total = 0;
  for (uint32_t s = 0; s < qov::zelk::kZelkStageCount; ++s) {
    net[s] = std::max(
        0.0, static_cast<double>(clock.ticks[s]) - cost * static_cast<double>(clock.entries[s]));
    total += net[s];
  }
  for (uint32_t s = 0; s < qov::zelk::kZelkStageCount; ++s)
    state.counters[kNames[s]] = total > 0 ? net[s] / total : 0;
}

// Arguments: the kernel flag, and whether the stage clock runs. Clocked,
// the frames per second are lower by what the clock's switches cost; the
// shares have that cost taken off.
void ZelkDecodeAndConvert(benchmark::State& state) {
  const Files& f = files();
  qov::zelk::ZelkMovie* h = qov::zelk::ZelkOpen(
      f.zelk.c_str(), qov::zelk::kZelkGraphicsByName | static_cast<uint32_t>(state.range(0)));
  if (!h) {
    state.SkipWithError("open failed");
    return;
  }
  qov::zelk::ZelkStageClock clock;
  const bool clocked = state.range(1) != 0;
  if (clocked) {
    h->StageClock = &clock;
    clock.start(qov::zelk::kZelkStageOther);
  }
  std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
  int64_t frames = 0;
  for (auto _ : state) {
    if (h->CurrentFrame > kFrames) qov::zelk::ZelkGoto(h, 1, 1);
    if (qov::zelk::ZelkDecodeFrame(h) != 0) state.SkipWithError("damaged frame");
    qov::zelk::ZelkCopyToBuffer(h, pixels.data(), kWidth * 4, kHeight, 0, 0,
                                qov::zelk::kZelkCopy32 | static_cast<uint32_t>(state.range(0)));
    benchmark::DoNotOptimize(pixels.data());
    qov::zelk::ZelkNextFrame(h);
    ++frames;
  }
  if (clocked) {
    clock.enter(qov::zelk::kZelkStageOther);
    reportShares(state, clock);
  }
  qov::zelk::ZelkClose(h);
  state.SetItemsProcessed(frames);
  state.counters["file_kB"] = static_cast<double>(f.zelkBytes) / 1000.0;
}

// One gst-launch-1.0 run decodes every frame of the VP8 file to raw I420
// pictures with one thread; the time of the same pipeline without the
// decoder (process start, demuxing) is taken off.
void Vp8DecodeGStreamer(benchmark::State& state) {
  const Files& f = files();
  if (!f.vp8Made) {
    state.SkipWithError("vp8enc could not make the comparison file");
    return;
  }
  const std::string source = "gst-launch-1.0 -q filesrc location=" + f.vp8 + " ! matroskademux ! ";
  const std::string sink = "fakesink sync=false >/dev/null 2>&1";
  const std::string decode = source + "vp8dec threads=1 ! video/x-raw,format=I420 ! " + sink;
  const std::string demux = source + sink;
  auto seconds = [&](const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("gst-launch-1.0 failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state)
    state.SetIterationTime(std::max(seconds(decode) - seconds(demux), 1e-6));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  std::ifstream in(f.vp8, std::ios::binary | std::ios::ate);
  state.counters["file_kB"] = static_cast<double>(in.tellg()) / 1000.0;
}

}  // namespace

// plain:0 the fast kernels and converters, plain:262144 the plain twins;
// clock:1 reports the share of time per stage as share_* counters.
BENCHMARK(ZelkDecodeAndConvert)
    ->ArgNames({"plain", "clock"})
    ->ArgsProduct({{0, static_cast<int64_t>(qov::zelk::kZelkPlainKernels)}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Vp8DecodeGStreamer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
