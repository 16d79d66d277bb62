// The sound block codec on 44100 Hz stereo: encode and decode of a steady
// stream of blocks (tones under noise), for both variants, at a middle level.
// The "realtime" counter is seconds of sound per second of work, so it reads
// directly as a multiple of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "compress/zelk_audio_decoder.h"
#include "compress/zelk_audio_encoder.h"

namespace {

using namespace qov::compress;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kLevel = 23;

// Two seconds of interleaved tones with a noise floor.
std::vector<int16_t> programme() {
  const uint32_t frames = 2 * kRate;
  std::vector<int16_t> out(frames * kChannels);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (uint32_t c = 0; c < kChannels; ++c) {
      const double v = 5000 * std::sin(2 * std::numbers::pi * (440.0 + 220.0 * c) * t) +
                       2000 * std::sin(2 * std::numbers::pi * 5000.0 * t) + noise(random);
      out[i * kChannels + c] = static_cast<int16_t>(std::lround(v));
    }
  }
  return out;
}

// Encodes the programme, cycling through it, one block per call; the bytes
// are appended to `blocks` when it is given.
class Feeder {
 public:
  explicit Feeder(bool cosine)
      : input_(programme()), encoder_(ZelkAudioEncoderOpen(kRate, kChannels, cosine ? 1 : 0)) {}
  ~Feeder() { ZelkAudioEncoderClose(encoder_); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  bool ok() const { return encoder_ != nullptr; }

  ZelkAudioCoded next() {
    const ZelkAudioRoom room = ZelkAudioEncoderInput(encoder_);
    const auto* source = reinterpret_cast<const uint8_t*>(input_.data());
    const size_t total = input_.size() * 2;
    for (uint32_t done = 0; done < room.bytes;) {
      const auto take = static_cast<uint32_t>(std::min<size_t>(room.bytes - done, total - offset_));
      std::memcpy(room.at + done, source + offset_, take);
      done += take;
      offset_ = (offset_ + take) % total;
    }
    return ZelkAudioEncode(encoder_, room.bytes, kLevel);
  }

 private:
  std::vector<int16_t> input_;
  ZelkAudioEncoder* encoder_;
  size_t offset_ = 0;
};

void realtime(benchmark::State& state, uint64_t bytes) {
  const double seconds = static_cast<double>(bytes) / (2.0 * kChannels * kRate);
  state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void encode(benchmark::State& state, bool cosine) {
  Feeder feeder(cosine);
  if (!feeder.ok()) {
    state.SkipWithError("open failed");
    return;
  }
  uint64_t delivered = 0;
  for (auto _ : state) {
    const ZelkAudioCoded coded = feeder.next();
    benchmark::DoNotOptimize(coded.data);
    delivered += coded.delivered;
  }
  realtime(state, delivered);
}

void decode(benchmark::State& state, bool cosine) {
  // Two seconds of coded blocks, decoded over and over.
  Feeder feeder(cosine);
  ZelkAudioDecoder* d = ZelkAudioDecoderOpen(kRate, kChannels, cosine ? 1 : 0);
  if (!feeder.ok() || !d) {
    ZelkAudioDecoderClose(d);
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> stream;
  std::vector<size_t> starts;
  for (int i = 0; i < 24; ++i) {
    const ZelkAudioCoded coded = feeder.next();
    starts.push_back(stream.size());
    stream.insert(stream.end(), coded.data, coded.data + coded.bytes);
  }
  starts.push_back(stream.size());
  uint64_t delivered = 0;
  size_t block = 0;
  for (auto _ : state) {
    const ZelkAudioBlock out =
        ZelkAudioDecode(d, stream.data() + starts[block], stream.data() + starts[block + 1]);
    benchmark::DoNotOptimize(out.samples);
    delivered += out.bytes;
    block = (block + 1) % (starts.size() - 1);
  }
  ZelkAudioDecoderClose(d);
  realtime(state, delivered);
}

void BM_ZelkAudioEncodeDct(benchmark::State& state) {
  encode(state, true);
}
void BM_ZelkAudioEncodeDft(benchmark::State& state) {
  encode(state, false);
}
void BM_ZelkAudioDecodeDct(benchmark::State& state) {
  decode(state, true);
}
void BM_ZelkAudioDecodeDft(benchmark::State& state) {
  decode(state, false);
}

BENCHMARK(BM_ZelkAudioEncodeDct);
BENCHMARK(BM_ZelkAudioEncodeDft);
BENCHMARK(BM_ZelkAudioDecodeDct);
BENCHMARK(BM_ZelkAudioDecodeDft);

}  // namespace
