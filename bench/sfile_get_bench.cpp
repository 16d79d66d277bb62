// Sound rate conversion of a 10 s 44.1 kHz 16-bit stereo WAV (two sines and
// noise, written at start-up) to 22.05 kHz mono and to 48 kHz stereo, 16-bit:
//  - SFileGet reading it in 64 KiB blocks (open, read to the end, close);
//  - libsamplerate's linear converter on the same samples in memory, 16-bit
//    in and out, so its short/float steps (and the mono mix) are counted;
//  - sox as a command, `sox in.wav -r RATE [-c 1] out.wav rate -q`, with its
//    start-up taken out: each iteration also runs it on a 0.01 s file and the
//    row's time is the difference in processor time.
// Every row counts SOURCE sample frames and bytes, so items/s compare
// directly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <samplerate.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qovutil.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

constexpr uint32_t kSrcRate = 44100;
constexpr uint32_t kSeconds = 10;
constexpr uint32_t kSrcFrames = kSrcRate * kSeconds;
constexpr uint32_t kSrcFrameBytes = 4;
constexpr uint32_t kBlockBytes = 64 * 1024;

// Interleaved left/right: 440 Hz and 1 kHz sines plus uniform noise.
const std::vector<int16_t>& sourceSamples() {
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(size_t{kSrcFrames} * 2);
    std::mt19937 rng(4321);
    std::uniform_int_distribution<int> noise(-2000, 2000);
    constexpr double kTwoPi = 6.283185307179586;
    for (uint32_t i = 0; i < kSrcFrames; ++i) {
      const double t = static_cast<double>(i) / kSrcRate;
      s[2 * i] = static_cast<int16_t>(12000 * std::sin(kTwoPi * 440 * t) + noise(rng));
      s[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(kTwoPi * 1000 * t) +
                                          6000 * std::sin(kTwoPi * 97 * t) + noise(rng));
    }
    return s;
  }();
  return samples;
}

const qovtest::TempDir& folder() {
  static const qovtest::TempDir dir;
  return dir;
}

// The first `frames` source frames as a canonical 44-byte-header WAV; an
// empty name when it could not be written.
std::string writeWave(const char* name, uint32_t frames) {
  const std::string path = folder().file(name);
  const uint32_t dataBytes = frames * kSrcFrameBytes;
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  put(36 + dataBytes, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(2, 2);
  put(kSrcRate, 4);
  put(kSrcRate * kSrcFrameBytes, 4);
  put(kSrcFrameBytes, 2);
  put(16, 2);
  tag("data");
  put(dataBytes, 4);
  for (uint32_t i = 0; i < frames * 2; ++i)
    put(static_cast<uint16_t>(sourceSamples()[i]), 2);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? path : std::string();
}

const std::string& longWave() {
  static const std::string path = writeWave("long.wav", kSrcFrames);
  return path;
}

const std::string& tinyWave() {
  static const std::string path = writeWave("tiny.wav", kSrcRate / 100);
  return path;
}

void setCounters(benchmark::State& state) {
  const auto n = static_cast<int64_t>(state.iterations());
  state.SetItemsProcessed(n * kSrcFrames);
  state.SetBytesProcessed(n * kSrcFrames * kSrcFrameBytes);
}

// Delivered frames a whole conversion gives, give or take the few frames
// each converter keeps back or adds at the end.
bool outputLooksWhole(uint64_t frames, uint32_t outRate) {
  const uint64_t expected = uint64_t{kSrcFrames} * outRate / kSrcRate;
  return frames + 4 >= expected && frames <= expected + 4;
}

// Args: delivered rate, delivered channels.
void SFileGetConvert(benchmark::State& state) {
  const std::string& name = longWave();
  if (name.empty()) {
    state.SkipWithError("the WAV could not be written");
    return;
  }
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto channels = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> block(kBlockBytes);
  uint64_t delivered = 0;
  for (auto _ : state) {
    SFile* s = SFileOpen(name.c_str(), rate, 16, channels, 0, 0, 0, 0, 0, 0, nullptr);
    if (!s) {
      state.SkipWithError("SFileOpen failed");
      return;
    }
    delivered = 0;
    while (!s->AtEnd)
      delivered += SFileGet(s, block.data(), kBlockBytes);
    benchmark::DoNotOptimize(block.data());
    SFileClose(s);
  }
  if (!outputLooksWhole(delivered / (2 * channels), rate))
    state.SkipWithError("SFileGet delivered the wrong amount of sound");
  setCounters(state);
}

// Args: delivered rate, delivered channels. The source is taken in blocks of
// the same 64 KiB; a mono result is mixed before the converter, which then
// runs on one channel.
void LibsamplerateLinear(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto channels = static_cast<int>(state.range(1));
  const double ratio = static_cast<double>(rate) / kSrcRate;
  constexpr uint32_t kBlockFrames = kBlockBytes / kSrcFrameBytes;
  const auto outCap = static_cast<long>(std::ceil(kBlockFrames * ratio)) + 64;
  const int16_t* src = sourceSamples().data();
  int err = 0;
  SRC_STATE* converter = src_new(SRC_LINEAR, channels, &err);
  if (!converter) {
    state.SkipWithError(src_strerror(err));
    return;
  }
  std::vector<float> in(size_t{kBlockFrames} * channels);
  std::vector<float> out(static_cast<size_t>(outCap) * channels);
  std::vector<int16_t> result(out.size());
  uint64_t delivered = 0;
  for (auto _ : state) {
    src_reset(converter);
    delivered = 0;
    for (uint32_t pos = 0; pos < kSrcFrames && err == 0; pos += kBlockFrames) {
      const uint32_t n = std::min(kBlockFrames, kSrcFrames - pos);
      const int16_t* p = src + size_t{pos} * 2;
      if (channels == 2) {
        src_short_to_float_array(p, in.data(), static_cast<int>(n * 2));
      } else {
        for (uint32_t i = 0; i < n; ++i)
          in[i] = static_cast<float>(p[2 * i] + p[2 * i + 1]) * (0.5f / 32768.0f);
      }
      SRC_DATA d{};
      d.data_in = in.data();
      d.input_frames = n;
      d.end_of_input = pos + n == kSrcFrames;
      d.src_ratio = ratio;
      // The converter may keep back input it cannot use yet; it is given
      // again until the block is used up (and, at the end, drained).
      do {
        d.data_out = out.data();
        d.output_frames = outCap;
        err = src_process(converter, &d);
        if (err) break;
        src_float_to_short_array(out.data(), result.data(),
                                 static_cast<int>(d.output_frames_gen * channels));
        delivered += static_cast<uint64_t>(d.output_frames_gen);
        d.data_in += d.input_frames_used * channels;
        d.input_frames -= d.input_frames_used;
      } while (d.input_frames > 0 || (d.end_of_input && d.output_frames_gen > 0));
      benchmark::DoNotOptimize(result.data());
    }
  }
  src_delete(converter);
  if (err) {
    state.SkipWithError(src_strerror(err));
    return;
  }
  if (!outputLooksWhole(delivered, rate))
    state.SkipWithError("libsamplerate delivered the wrong amount of sound");
  setCounters(state);
}

// What one run of a command cost, in seconds; negative when it could not
// run or failed.
struct RunCost {
  double cpu = -1;  // user + system time of the process
  double wall = -1;
};

// Runs a command with its output thrown away.
RunCost timedRun(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()};
}

std::vector<std::string> soxCommand(const std::string& in, uint32_t rate, uint32_t channels) {
  std::vector<std::string> args{"sox", in, "-r", std::to_string(rate)};
  if (channels == 1) args.insert(args.end(), {"-c", "1"});
  args.insert(args.end(), {folder().file("sox-out.wav"), "rate", "-q"});
  return args;
}

// Args: delivered rate, delivered channels. Manual time: the processor time
// (user + system) of the long file's run less the tiny file's, so that other
// work on the machine does not count; the same difference in wall time is
// the counter wall_ms.
void SoxConvert(benchmark::State& state) {
  if (longWave().empty() || tinyWave().empty()) {
    state.SkipWithError("the WAVs could not be written");
    return;
  }
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto channels = static_cast<uint32_t>(state.range(1));
  const std::vector<std::string> full = soxCommand(longWave(), rate, channels);
  const std::vector<std::string> startUp = soxCommand(tinyWave(), rate, channels);
  double wall = 0;
  for (auto _ : state) {
    const RunCost tiny = timedRun(startUp);
    const RunCost whole = timedRun(full);
    if (tiny.cpu < 0 || whole.cpu < 0) {
      state.SkipWithError("sox could not run");
      return;
    }
    state.SetIterationTime(std::max(whole.cpu - tiny.cpu, 1e-6));
    wall += whole.wall - tiny.wall;
  }
  setCounters(state);
  state.counters["wall_ms"] = wall * 1e3 / static_cast<double>(state.iterations());
}

void formats(benchmark::internal::Benchmark* b) {
  b->Args({22050, 1})->Args({48000, 2})->Unit(benchmark::kMillisecond);
}

BENCHMARK(SFileGetConvert)->Apply(formats);
BENCHMARK(LibsamplerateLinear)->Apply(formats);
BENCHMARK(SoxConvert)->Apply(formats)->UseManualTime();

}  // namespace
