// The sound block decoder on hand-built blocks: a small bit writer lays out
// the fields, and the expected samples come from the defining transform sums
// in double precision.
#include "compress/zelk_audio_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace qov::compress;

constexpr double kPi = std::numbers::pi;

class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 32 == 0) words_.push_back(0);
      words_.back() |= ((value >> i) & 1u) << (used_ % 32);
      ++used_;
    }
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (uint32_t w : words_) {
      for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
  }

 private:
  std::vector<uint32_t> words_;
  uint64_t used_ = 0;
};

uint32_t bitLength(uint32_t v) {
  uint32_t n = 0;
  for (; v; v >>= 1)
    ++n;
  return n;
}

// The 29-bit field the encoder writes for v.
uint32_t float29(double v) {
  const double m0 = std::nearbyint(std::fabs(v));
  const uint32_t e = bitLength(static_cast<uint32_t>(m0));
  const auto mantissa = static_cast<uint32_t>(std::nearbyint(std::ldexp(std::fabs(v), 23 - e)));
  return e + mantissa * 32 + (v < 0 ? 1u << 28 : 0);
}

// One pass of a block: coefficients 0 and 1, band quantisers and the values
// of coefficients 2 to n - 1 (v[0] and v[1] unused).
struct Pass {
  double c0 = 0, c1 = 0;
  std::vector<uint32_t> quantiser;
  std::vector<int> v;
};

Pass silentPass(const ZelkAudioDecoder& d) {
  Pass p;
  p.quantiser.assign(d.BandCount, 255);
  p.v.assign(d.TransformSize, 0);
  return p;
}

uint32_t groupWidth(const std::vector<int>& v, uint32_t from, uint32_t to) {
  uint32_t width = 0;
  for (uint32_t j = from; j < to; ++j)
    width = std::max(width, bitLength(std::abs(v[j])));
  return width;
}

// Zeros to the end go as runs of 64 groups; two nonzero groups in a row as a
// run of 2 with their common width; anything else as single groups.
void writePass(BitWriter& out, const Pass& p) {
  out.put(float29(p.c0), 29);
  out.put(float29(p.c1), 29);
  for (uint32_t q : p.quantiser)
    out.put(q, 8);
  const auto n = static_cast<uint32_t>(p.v.size());
  for (uint32_t j = 2; j < n;) {
    uint32_t end = std::min(n, j + 8);
    if (groupWidth(p.v, j, n) == 0) {
      out.put(1, 1);
      out.put(15, 4);
      end = std::min(n, j + 512);
    } else if (j + 16 <= n && groupWidth(p.v, j, j + 8) && groupWidth(p.v, j + 8, j + 16)) {
      out.put(1, 1);
      out.put(0, 4);
      end = j + 16;
    } else {
      out.put(0, 1);
    }
    const uint32_t width = groupWidth(p.v, j, end);
    out.put(width, 4);
    for (; width && j < end; ++j) {
      out.put(std::abs(p.v[j]), static_cast<int>(width));
      if (p.v[j]) out.put(p.v[j] < 0, 1);
    }
    j = end;
  }
}

std::vector<uint8_t> block(const ZelkAudioDecoder& d, const std::vector<Pass>& passes) {
  BitWriter out;
  if (d.Flags & 1) out.put(0, 2);
  for (const Pass& p : passes)
    writePass(out, p);
  return out.bytes();
}

// The samples the block stands for, from the defining sums.
std::vector<int> expectedSamples(const ZelkAudioDecoder& d, const std::vector<Pass>& passes) {
  const uint32_t n = d.TransformSize;
  const double scale = 2.0 / std::sqrt(static_cast<double>(n));
  std::vector<int> out(d.BlockBytes / 2);
  for (uint32_t p = 0; p < passes.size(); ++p) {
    std::vector<double> a(n);
    a[0] = passes[p].c0;
    a[1] = passes[p].c1;
    uint32_t band = 0;
    for (uint32_t j = 2; j < n; ++j) {
      while (band + 1 < d.BandCount && 2 * d.BandStarts[band + 1] <= j)
        ++band;
      a[j] = passes[p].v[j] * static_cast<double>(ZelkAudioStep(passes[p].quantiser[band]));
    }
    for (uint32_t t = 0; t < n; ++t) {
      double s = 0;
      if (d.Flags & 1) {
        for (uint32_t k = 0; k < n; ++k)
          s += a[k] * std::cos(kPi * k * (t + 0.5) / n);
      } else {
        s = (a[0] + ((t & 1) ? -a[1] : a[1])) / 2;
        for (uint32_t k = 1; k < n / 2; ++k) {
          const double angle = 2 * kPi * (uint64_t{k} * t % n) / n;
          s += a[2 * k] * std::cos(angle) + a[2 * k + 1] * std::sin(angle);
        }
      }
      const int sample = static_cast<int>(std::clamp(std::nearbyint(s * scale), -32768.0, 32767.0));
      out[passes.size() == 2 ? 2 * t + p : t] = sample;
    }
  }
  return out;
}

struct DecoderDeleter {
  void operator()(ZelkAudioDecoder* d) const { ZelkAudioDecoderClose(d); }
};
using Decoder = std::unique_ptr<ZelkAudioDecoder, DecoderDeleter>;

Decoder open(uint32_t rate, uint32_t channels, uint32_t variant) {
  Decoder d(ZelkAudioDecoderOpen(rate, channels, variant));
  EXPECT_NE(d, nullptr);
  return d;
}

// Decodes from an exactly sized copy, so that a read past the block's end
// lands outside the allocation.
ZelkAudioBlock decode(ZelkAudioDecoder* d, const std::vector<uint8_t>& bytes,
                      std::vector<uint8_t>& holder) {
  holder = bytes;
  return ZelkAudioDecode(d, holder.data(), holder.data() + holder.size());
}

TEST(ZelkAudioLayout, GeometryAndBands) {
  struct Case {
    uint32_t rate, channels;
    bool cosine;
    uint32_t n, blockBytes, overlapBytes, bands;
    std::vector<uint32_t> starts;  // empty: not checked
  };
  const Case cases[] = {
      {44100, 2, true, 2048, 8192, 512, 25, {0,   4,   9,   13,  18,  23,  29,  35,  42,
                                             50,  58,  68,  79,  92,  107, 125, 146, 171,
                                             204, 246, 297, 357, 441, 557, 719, 1024}},
      {16000, 1, true, 512, 1024, 64, 22, {0,  3,  6,  9,  12,  16,  20,  24,  29,  34,  40, 47,
                                           55, 64, 74, 86, 100, 118, 140, 169, 204, 246, 256}},
      {22050, 1, true, 1024, 2048, 128, 23, {}},
      {11025, 1, false, 512, 1024, 64, 20, {}},
      {8000, 1, true, 512, 1024, 64, 18, {}},
      {44100, 1, true, 2048, 4096, 256, 25, {}},
      // Fourier stereo: one transform of the interleaved samples at twice the rate.
      {22050, 2, false, 2048, 4096, 256, 25, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, "
                                    << (c.cosine ? "cosine" : "Fourier"));
    const ZelkAudioGeometry g = ZelkAudioLayout(c.rate, c.channels, c.cosine);
    EXPECT_EQ(g.transformSize, c.n);
    EXPECT_EQ(g.blockBytes, c.blockBytes);
    EXPECT_EQ(g.overlapBytes, c.overlapBytes);
    EXPECT_EQ(g.bandCount, c.bands);
    if (!c.starts.empty()) {
      EXPECT_EQ(std::vector<uint32_t>(g.bandStarts, g.bandStarts + g.bandCount + 1), c.starts);
    }
    Decoder d = open(c.rate, c.channels, c.cosine);
    EXPECT_EQ(d->BandStarts[0], 1u) << "a start of 0 is raised to 1";
    EXPECT_EQ(d->BlockBytes, c.blockBytes);
  }
}

TEST(ZelkAudioFields, FloatsAndSteps) {
  const struct {
    uint32_t field;
    float value;
  } floats[] = {
      {1 + 4194304u * 32, 1.0f},
      {3 + 3670016u * 32 + (1u << 28), -3.5f},
      {0 + 2097152u * 32, 0.25f},
      {2 + 5242880u * 32, 2.5f},
      {23 + 0x7FFFFFu * 32, 8388607.0f},
      {24 + 4194304u * 32, 0.0f},
      {31 + 0x7FFFFFu * 32 + (1u << 28), 0.0f},
  };
  for (const auto& f : floats)
    EXPECT_EQ(ZelkAudioFloat29(f.field), f.value) << f.field;
  EXPECT_EQ(ZelkAudioStep(0), 1.0f);
  EXPECT_FLOAT_EQ(ZelkAudioStep(1), 1.1651987f);
  EXPECT_FLOAT_EQ(ZelkAudioStep(255), 8.5506674e16f);
}

TEST(ZelkAudioDecode, SilentBlocksAreShortAndDecodeToZeros) {
  struct Case {
    uint32_t rate, channels, variant;
    size_t bytes;  // 0: not checked
  };
  // 44100 Hz mono cosine: 2 + 29 + 29 + 25 x 8 header bits and four runs of
  // 64 empty groups of 9 bits each make 296 bits, 40 bytes.
  const Case cases[] = {{44100, 1, 1, 40}, {44100, 2, 1, 0}, {22050, 2, 0, 0}, {8000, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.channels << " ch, variant " << c.variant);
    Decoder d = open(c.rate, c.channels, c.variant);
    const std::vector<uint8_t> bytes = block(*d, std::vector<Pass>(d->Passes, silentPass(*d)));
    if (c.bytes) {
      EXPECT_EQ(bytes.size(), c.bytes);
    }
    std::vector<uint8_t> holder;
    std::fill_n(d->Output, d->BlockBytes / 2, int16_t{77});
    const ZelkAudioBlock b = decode(d.get(), bytes, holder);
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(b.next, holder.data() + holder.size());
    EXPECT_EQ(b.bytes, d->BlockBytes - d->OverlapBytes);
    EXPECT_EQ(b.samples, d->Output);
    EXPECT_TRUE(
        std::all_of(d->Output, d->Output + d->BlockBytes / 2, [](int16_t s) { return s == 0; }));
  }
}

TEST(ZelkAudioDecode, DeliversTheBlockLessItsOverlap) {
  const struct { uint32_t channels, bytes; } cases[] = {{1, 4096 - 256}, {2, 8192 - 512}};
  for (const auto& c : cases) {
    Decoder d = open(44100, c.channels, 1);
    std::vector<uint8_t> holder;
    const auto bytes = block(*d, std::vector<Pass>(d->Passes, silentPass(*d)));
    EXPECT_EQ(decode(d.get(), bytes, holder).bytes, c.bytes);
    EXPECT_EQ(decode(d.get(), bytes, holder).bytes, c.bytes);
  }
}

// Random sparse coefficients with random band quantisers, against the
// transform sums.
TEST(ZelkAudioDecode, SamplesMatchTheTransformOfTheCoefficients) {
  struct Case {
    const char* name;
    uint32_t rate, channels, variant;
  };
  const Case cases[] = {
      {"cosine mono 44100", 44100, 1, 1},
      {"cosine stereo 44100: passes interleave", 44100, 2, 1},
      {"cosine mono 16000", 16000, 1, 1},
      {"Fourier mono 8000", 8000, 1, 0},
      {"Fourier stereo 22050", 22050, 2, 0},
      // Every band start comes out as 0 and is raised to 1: each band is empty
      // but the last, whose step all coefficients take.
      {"cosine mono, a rate with empty bands", 16000000, 1, 1},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d = open(c.rate, c.channels, c.variant);
    std::vector<Pass> passes;
    for (uint32_t p = 0; p < d->Passes; ++p) {
      Pass pass;
      pass.c0 = static_cast<double>(rng() % 20000) - 10000.25;
      pass.c1 = static_cast<double>(rng() % 2000) / 8 - 100;
      for (uint32_t b = 0; b < d->BandCount; ++b)
        pass.quantiser.push_back(rng() % 40);
      pass.v.assign(d->TransformSize, 0);
      for (uint32_t j = 2; j < d->TransformSize; ++j) {
        if (rng() % 8 == 0) pass.v[j] = static_cast<int>(rng() % 31) - 15;
      }
      passes.push_back(pass);
    }
    std::vector<uint8_t> holder;
    const ZelkAudioBlock b = decode(d.get(), block(*d, passes), holder);
    EXPECT_TRUE(b.complete);
    EXPECT_EQ(b.next, holder.data() + holder.size());
    const std::vector<int> expected = expectedSamples(*d, passes);
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(d->Output[i], expected[i], 1) << "sample " << i;
    }
  }
}

// A group of zeros that ends inside band 1 still moves the step to band 1, so
// the next group, in the same band, takes band 1's step.
TEST(ZelkAudioDecode, EmptyGroupsCarryTheBandStep) {
  Decoder d = open(44100, 1, 1);  // float index 2 x start: band 1 from 8, band 2 from 18
  ASSERT_EQ(d->BandStarts[1], 4u);
  ASSERT_EQ(d->BandStarts[2], 9u);
  Pass pass = silentPass(*d);
  for (uint32_t b = 0; b < d->BandCount; ++b)
    pass.quantiser[b] = 30 * b;
  for (int j = 10; j < 18; ++j)
    pass.v[j] = j % 3 - 1;
  std::vector<uint8_t> holder;
  decode(d.get(), block(*d, {pass}), holder);
  const std::vector<int> expected = expectedSamples(*d, {pass});
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(d->Output[i], expected[i], 1) << i;
  EXPECT_NE(*std::max_element(expected.begin(), expected.end()), 0);
}

TEST(ZelkAudioDecode, SamplesAreClamped) {
  const struct {
    double c0;
    int16_t sample;
  } cases[] = {{8388607.0, 32767}, {-8388607.0, -32768}};
  for (const auto& c : cases) {
    Decoder d = open(44100, 1, 1);
    Pass pass = silentPass(*d);
    pass.c0 = c.c0;
    std::vector<uint8_t> holder;
    decode(d.get(), block(*d, {pass}), holder);
    EXPECT_TRUE(std::all_of(d->Output, d->Output + 2048, [&](int16_t s) { return s == c.sample; }));
  }
}

// 22050 Hz mono: a block holds 1024 samples and fades over c = 64 values.
// The fade rounds toward minus infinity: a tail of -1 over silence stays -1.
TEST(ZelkAudioDecode, CrossFadesTheOverlapOfEveryBlockButTheFirst) {
  const struct {
    int tail;
    std::vector<std::pair<int, int>> samples;  // index, value in the second block
  } cases[] = {
      {1000, {{0, 1000}, {1, 984}, {32, 500}, {63, 15}, {64, 0}}},
      {-1, {{0, -1}, {1, -1}, {32, -1}, {63, -1}, {64, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    Decoder d = open(22050, 1, 1);
    // Coefficient 0 alone gives a constant: c0 x 2 / sqrt(1024) per sample.
    Pass constant = silentPass(*d);
    constant.c0 = (c.tail + (c.tail < 0 ? -0.25 : 0.25)) * 16;
    std::vector<uint8_t> holder;
    decode(d.get(), block(*d, {constant}), holder);
    EXPECT_TRUE(std::all_of(d->Output, d->Output + 1024, [&](int16_t s) { return s == c.tail; }))
        << "the first block is not faded";
    decode(d.get(), block(*d, {silentPass(*d)}), holder);
    for (const auto& [i, v] : c.samples)
      EXPECT_EQ(d->Output[i], v) << "sample " << i;
  }
}

// Every cut of a block reads nothing past the cut, decodes from zeros in
// place of the missing bits and says it is not complete.
TEST(ZelkAudioDecode, CutBlocksStayInsideTheirBytes) {
  Decoder d = open(8000, 2, 1);
  std::mt19937 rng(7);
  std::vector<Pass> passes;
  for (uint32_t p = 0; p < 2; ++p) {
    Pass pass = silentPass(*d);
    for (uint32_t j = 2; j < d->TransformSize; ++j)
      pass.v[j] = static_cast<int>(rng() % 7) - 3;
    pass.quantiser.assign(d->BandCount, 4);
    passes.push_back(pass);
  }
  const std::vector<uint8_t> full = block(*d, passes);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Decoder fresh = open(8000, 2, 1);
    std::vector<uint8_t> holder;
    const ZelkAudioBlock b =
        decode(fresh.get(), std::vector<uint8_t>(full.begin(), full.begin() + cut), holder);
    ASSERT_FALSE(b.complete) << cut;
    ASSERT_EQ(b.next, holder.data() + holder.size()) << cut;
  }
}

TEST(ZelkAudioDecoderOpen, RefusesOtherChannelCounts) {
  for (uint32_t channels : {0u, 3u, 8u})
    EXPECT_EQ(ZelkAudioDecoderOpen(44100, channels, 1), nullptr);
  ZelkAudioDecoderClose(nullptr);
}

}  // namespace
