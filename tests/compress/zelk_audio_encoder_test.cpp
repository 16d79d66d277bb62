// The sound block encoder against the block decoder: silence, the field
// formats, the overlap bookkeeping, and round trips of generated signals
// (tones, a chirp, noise bursts and silent gaps) that must come back within a
// stated signal-to-noise ratio at each level.
#include "compress/zelk_audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "compress/zelk_audio_decoder.h"

namespace {

using namespace qov::compress;

constexpr double kPi = std::numbers::pi;

struct EncoderCloser {
  void operator()(ZelkAudioEncoder* e) const { ZelkAudioEncoderClose(e); }
};
struct DecoderCloser {
  void operator()(ZelkAudioDecoder* d) const { ZelkAudioDecoderClose(d); }
};
using EncoderPtr = std::unique_ptr<ZelkAudioEncoder, EncoderCloser>;
using DecoderPtr = std::unique_ptr<ZelkAudioDecoder, DecoderCloser>;

// Interleaved test programme of `seconds`: a tone per channel, a chirp, noise
// bursts and a silent gap in the middle.
std::vector<int16_t> programme(uint32_t rate, uint32_t channels, double seconds) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  std::vector<int16_t> out(frames * channels);
  std::mt19937 random(rate + channels);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double nyquist = rate / 2.0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double part = static_cast<double>(i) / frames;
    for (uint32_t c = 0; c < channels; ++c) {
      double v = 0;
      if (part < 0.4 || part > 0.5) {
        v += 6000 * std::sin(2 * kPi * (440.0 + 110.0 * c) * t);
        v += 3000 * std::sin(2 * kPi * (0.05 * nyquist + 0.4 * nyquist * part) * t * 0.5);
        v += 1500 * std::sin(2 * kPi * 0.3 * nyquist * t + c);
        if (std::fmod(part * 8, 1.0) < 0.2) v += 2500 * noise(random);
      }
      out[i * channels + c] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
  }
  return out;
}

struct RoundTrip {
  std::vector<int16_t> decoded;
  uint64_t received = 0;
  uint64_t delivered = 0;
  uint64_t decodedBytes = 0;
  bool blocksWhole = true;  // every block decoded to its own length
};

// Feeds `input` block by block as a writer would, then one empty encode for
// the held tail; decodes each block and keeps the bytes it stands for.
RoundTrip roundTrip(const std::vector<int16_t>& input, uint32_t rate, uint32_t channels,
                    bool cosine, uint32_t level) {
  RoundTrip r;
  EncoderPtr e(ZelkAudioEncoderOpen(rate, channels, cosine ? 1 : 0));
  DecoderPtr d(ZelkAudioDecoderOpen(rate, channels, cosine ? 1 : 0));
  if (!e || !d) {
    ADD_FAILURE() << "open failed";
    return r;
  }
  const auto* source = reinterpret_cast<const uint8_t*>(input.data());
  const size_t total = input.size() * 2;
  size_t offset = 0;
  bool last = false;
  while (!last) {
    const ZelkAudioRoom room = ZelkAudioEncoderInput(e.get());
    const auto bytes = static_cast<uint32_t>(std::min<size_t>(room.bytes, total - offset));
    std::memcpy(room.at, source + offset, bytes);
    offset += bytes;
    r.received += bytes;
    last = bytes == 0;
    const ZelkAudioCoded coded = ZelkAudioEncode(e.get(), bytes, level);
    EXPECT_EQ(coded.bytes % 4, 0u);
    const ZelkAudioBlock block = ZelkAudioDecode(d.get(), coded.data, coded.data + coded.bytes);
    r.blocksWhole = r.blocksWhole && block.complete && block.next == coded.data + coded.bytes;
    r.delivered += coded.delivered;
    r.decodedBytes += coded.delivered;
    const auto* samples = block.samples;
    r.decoded.insert(r.decoded.end(), samples, samples + coded.delivered / 2);
  }
  return r;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  double signal = 0, error = 0;
  const size_t count = std::min(reference.size(), decoded.size());
  for (size_t i = 0; i < count; ++i) {
    const double d = static_cast<double>(decoded[i]) - reference[i];
    signal += static_cast<double>(reference[i]) * reference[i];
    error += d * d;
  }
  return error == 0 ? 200.0 : 10 * std::log10(signal / error);
}

// The `width`-bit field at bit `bit` from a block's little-endian words.
uint32_t field(const uint8_t* block, uint32_t bit, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i, ++bit)
    v |= ((block[bit / 8] >> (bit % 8)) & 1u) << i;
  return v;
}

// 2 reserved bits, two 29-bit floats, 25 quantisers, four runs of 64 empty
// groups: 296 bits in 40 bytes. Every band but band 0 keeps index 255; band 0
// holds the replaced bin 0, so its search ends low and the threshold in quiet
// (raised with the level) sets it, below 255 at every level.
TEST(ZelkAudioEncoder, SilentBlockIsFortyBytesOfZeros) {
  for (uint32_t level : {0u, 50u, 99u}) {
    EncoderPtr e(ZelkAudioEncoderOpen(44100, 1, 1));
    DecoderPtr d(ZelkAudioDecoderOpen(44100, 1, 1));
    ASSERT_TRUE(e && d);
    const ZelkAudioRoom room = ZelkAudioEncoderInput(e.get());
    ASSERT_EQ(room.bytes, 4096u);
    std::memset(room.at, 0, room.bytes);
    const ZelkAudioCoded coded = ZelkAudioEncode(e.get(), room.bytes, level);
    ASSERT_EQ(coded.bytes, 40u) << level;
    EXPECT_EQ(coded.delivered, 4096u - 256u);
    EXPECT_EQ(field(coded.data, 2, 29), 0u);
    EXPECT_EQ(field(coded.data, 31, 29), 0u);
    EXPECT_LT(field(coded.data, 60, 8), 255u) << level;
    for (uint32_t b = 1; b < 25; ++b)
      EXPECT_EQ(field(coded.data, 60 + 8 * b, 8), 255u) << b;
    const ZelkAudioBlock block = ZelkAudioDecode(d.get(), coded.data, coded.data + coded.bytes);
    EXPECT_TRUE(block.complete);
    EXPECT_EQ(block.next, coded.data + 40);
    for (uint32_t i = 0; i < 2048; ++i)
      ASSERT_EQ(block.samples[i], 0) << i;
  }
}

TEST(ZelkAudioEncoder, SilenceDecodesToZerosInEveryLayout) {
  struct Case {
    uint32_t rate, channels;
    bool cosine;
  };
  for (const Case& c :
       {Case{8000, 1, true}, Case{11025, 2, false}, Case{22050, 2, true}, Case{44100, 2, false}}) {
    const std::vector<int16_t> silence(c.rate / 5 * c.channels, 0);
    for (uint32_t level : {0u, 99u}) {
      const RoundTrip r = roundTrip(silence, c.rate, c.channels, c.cosine, level);
      EXPECT_TRUE(r.blocksWhole);
      EXPECT_EQ(r.delivered, r.received);
      EXPECT_EQ(r.decoded, silence) << c.rate << " Hz, " << c.channels << " ch, level " << level;
    }
  }
}

TEST(ZelkAudioEncoder, FloatFieldsAndLevels) {
  struct FloatCase {
    float v;
    uint32_t field;
  };
  for (const FloatCase& c : {FloatCase{1.0f, 1 + 4194304u * 32},
                             {-3.5f, 3 + 3670016u * 32 + (1u << 28)},
                             {0.25f, 0 + 2097152u * 32},
                             {2.5f, 2 + 5242880u * 32},
                             {0.0f, 0}}) {
    EXPECT_EQ(ZelkAudioFloat29Field(c.v), c.field) << c.v;
  }
  // The largest first coefficients 16-bit input can give, and values
  // with fractions, come back exactly through the decoder's reader.
  for (float v : {-2097152.0f, 741455.25f, 1.75f, -0.375f, 3.0f})
    EXPECT_EQ(ZelkAudioFloat29(ZelkAudioFloat29Field(v)), v) << v;
  struct LevelCase {
    uint32_t level;
    float q;
  };
  for (const LevelCase& c :
       {LevelCase{0, 0}, {1, 9}, {4, 36}, {5, 36 + 60.0f / 95}, {23, 48}, {99, 96}, {150, 96}})
    EXPECT_FLOAT_EQ(ZelkAudioLevelQ(c.level), c.q) << c.level;
}

// A first full block stands for h - o bytes, each later full block too, and
// an empty encode for the o held bytes; a short last block for what is due.
TEST(ZelkAudioEncoder, DeliveriesAddUpToReceivedBytes) {
  EncoderPtr e(ZelkAudioEncoderOpen(22050, 2, 0));
  ASSERT_TRUE(e);
  const uint32_t h = e->BlockBytes, o = e->OverlapBytes;
  ASSERT_EQ(h, 4096u);
  struct Step {
    uint32_t bytes, room, delivered;
  };
  for (const Step& s :
       {Step{h, h, h - o}, {h - o, h - o, h - o}, {100, h - o, o + 100}, {0, h - o, 0}}) {
    const ZelkAudioRoom room = ZelkAudioEncoderInput(e.get());
    EXPECT_EQ(room.bytes, s.room);
    std::memset(room.at, 0x11, s.bytes);
    EXPECT_EQ(ZelkAudioEncode(e.get(), s.bytes, 23).delivered, s.delivered);
  }
  EXPECT_EQ(e->Delivered, e->Received);

  EncoderPtr f(ZelkAudioEncoderOpen(44100, 1, 1));
  ASSERT_TRUE(f);
  ZelkAudioEncode(f.get(), f->BlockBytes, 23);
  EXPECT_EQ(ZelkAudioEncode(f.get(), 0, 23).delivered, f->OverlapBytes);
}

struct SnrCase {
  uint32_t rate, channels;
  bool cosine;
  uint32_t level;
  double minSnr;  // dB over the whole programme
};

class ZelkAudioRoundTrip : public testing::TestWithParam<SnrCase> {};

TEST_P(ZelkAudioRoundTrip, ReachesTheStatedSnr) {
  const SnrCase& c = GetParam();
  const std::vector<int16_t> input = programme(c.rate, c.channels, 0.3);
  const RoundTrip r = roundTrip(input, c.rate, c.channels, c.cosine, c.level);
  EXPECT_TRUE(r.blocksWhole);
  EXPECT_EQ(r.delivered, r.received);
  ASSERT_EQ(r.decoded.size(), input.size());
  const double snr = snrDb(input, r.decoded);
  RecordProperty("snr", std::to_string(snr));
  EXPECT_GE(snr, c.minSnr) << "measured " << snr << " dB";
}

// Floors about 1 dB under the measured ratios. The model allows roughly
// 17-30 dB of noise below each band's level, so the programme (with its
// broadband bursts) lands near 20 dB at level 0; at level 99 the threshold
// in quiet, raised by Q, drops nearly everything. The interleaved Fourier
// variant at 44100 Hz stereo loses the difference between the channels, which
// lies at the top of its spectrum where the threshold in quiet is far above
// any coefficient.
std::vector<SnrCase> snrCases() {
  struct Row {
    uint32_t rate, channels;
    bool cosine;
    double floors[4];  // levels 0, 23, 60, 99
  };
  const Row rows[] = {
      {8000, 1, true, {21, 12, 6, -1}},    {8000, 1, false, {22, 12, 6, -1}},
      {8000, 2, true, {21, 12, 6, -1}},    {8000, 2, false, {21, 14, 4.5, 0}},
      {11025, 1, true, {24, 12, 6.5, -1}}, {11025, 1, false, {24, 12.5, 6.5, -1}},
      {11025, 2, true, {24, 12, 6.5, -1}}, {11025, 2, false, {20, 15, 4, -1}},
      {22050, 1, true, {24, 12, 8, -1}},   {22050, 1, false, {24, 12.5, 8, -1}},
      {22050, 2, true, {24, 12, 8, -1}},   {22050, 2, false, {26.5, 18, 5, -1}},
      {44100, 1, true, {15.5, 10, 8, -1}}, {44100, 1, false, {15.5, 10, 8, -1}},
      {44100, 2, true, {16, 10.5, 8, -1}}, {44100, 2, false, {3, 3, 2, -1}},
  };
  const uint32_t levels[4] = {0, 23, 60, 99};
  std::vector<SnrCase> cases;
  for (const Row& row : rows) {
    for (int i = 0; i < 4; ++i)
      cases.push_back({row.rate, row.channels, row.cosine, levels[i], row.floors[i]});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, ZelkAudioRoundTrip, testing::ValuesIn(snrCases()),
                         [](const testing::TestParamInfo<SnrCase>& info) {
                           const SnrCase& c = info.param;
                           return std::to_string(c.rate) + (c.channels == 2 ? "Stereo" : "Mono") +
                                  (c.cosine ? "Dct" : "Dft") + "Level" + std::to_string(c.level);
                         });

}  // namespace
