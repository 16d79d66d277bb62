/*
 * Codes 16-bit samples into blocks that the decoder can cross-fade. The caller asks
 * ZelkAudioEncoderInput where new samples go, places them there and calls ZelkAudioEncode, which
 * runs encodePass for each pass. A pass first transforms a faded copy to find the noise each band
 * may carry and picks quantisers from it, then transforms the unfaded samples and writes those
 * coefficients through BlockWriter. The overlap at the start of Samples, the spectral History and
 * the byte tallies carry over between calls, so the blocks of a stream must be encoded in order by
 * one encoder.
 */
#include "compress/zelk_audio_encoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "compress/real_fft.h"
#include "compress/zelk_audio_decoder.h"
#include "qovutil/memory.h"
#include "util/batch.h"

namespace qov::compress {
namespace {

// Spreading weight S(m) from a source band into the band m above it
// (m = -3 .. 7); 0 elsewhere.
constexpr int kSpreadLow = -3;
constexpr float kSpread[11] = {0.0000038f, 0.0010497f, 0.1347701f, 1.0f,
                               0.07875f,   0.0146941f, 0.0052495f, 0.0005273f,
                               0.0000507f, 0.0000048f, 0.0000004f};

// Index 3 is m = 0 with weight 1. A band leaks more into its upper neighbour's lower side than
// upward: m = -1 gives 0.1347701, m = 1 gives 0.07875.
float spread(int m) {
  const int i = m - kSpreadLow;
  return i >= 0 && i < 11 ? kSpread[i] : 0.0f;
}

// Fields go into little-endian 32-bit words, least significant bit first.
class BlockWriter {
 public:
  BlockWriter(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}

  void put(uint32_t value, uint32_t width) {
    assert(width <= 32 && held_ < 32);
    // The mask drops bits above the width so they cannot spill into later fields. At most 31 bits
    // are held before the call, so even a 32-bit field fits the accumulator and one flush is
    // enough.
    bits_ |= static_cast<uint64_t>(value & ((uint64_t{1} << width) - 1)) << held_;
    held_ += width;
    if (held_ >= 32) flushWord();
  }

  // Pads to the word boundary; the block length in bytes.
  uint32_t finish() {
    // Unused high bits of the last word are already zero. A block that ends exactly on a word
    // boundary gets no extra word.
    if (held_ > 0) flushWord();
    return used_;
  }

 private:
  void flushWord() {
    // Output is sized for the largest block the fields can make.
    assert(used_ + 4 <= capacity_);
    if (used_ + 4 <= capacity_) {
      for (int i = 0; i < 4; ++i)
        out_[used_ + i] = static_cast<uint8_t>(bits_ >> (8 * i));
    }
    used_ += 4;
    bits_ >>= 32;
    // Fewer than 32 bits are held only when finish() pads the last word, and then nothing remains.
    held_ = held_ >= 32 ? held_ - 32 : 0;
  }

  uint8_t* out_;
  uint32_t capacity_;
  uint32_t used_ = 0;
  uint64_t bits_ = 0;
  uint32_t held_ = 0;
};

// Rounds halves away from zero and clamps to the 16-bit magnitude range.
int32_t quantise(float v) {
  // The limit is 32767 on both sides because a magnitude must fit 15 bits, the largest width the
  // 4-bit width field can state.
  return static_cast<int32_t>(std::clamp(std::round(v), -32767.0f, 32767.0f));
}

// Loads pass p of the first `count` bytes of samples into a[0..n); the
// positions past them repeat the last loaded value (0 when there is none).
void load(const ZelkAudioEncoder& e, uint32_t count, uint32_t p, float* a) {
  const uint32_t n = e.TransformSize;
  // Count is in bytes over all channels: 1000 bytes of cosine stereo are 500 values, so 250 for
  // each pass.
  const uint32_t m = std::min(count / 2 / e.Passes, n);
  for (uint32_t i = 0; i < m; ++i)
    a[i] = static_cast<float>(e.Samples[i * e.Passes + p]);
  const float last = m > 0 ? a[m - 1] : 0.0f;
  std::fill(a + m, a + n, last);
}

// Smooth fade in and out over n / 32 values at each end of the analysis copy.
void fade(float* a, uint32_t n) {
  const uint32_t w = n / 32;
  auto shape = [](float t) { return 3 * t * t - 2 * t * t * t; };
  auto small = [](float& v) {
    if (std::fabs(v) <= 0.001f) v = 0.0f;
  };
  for (uint32_t i = 0; i < w; ++i) {
    a[i] *= shape(static_cast<float>(i) / static_cast<float>(w));
    a[n - w + i] *= shape(static_cast<float>(w - i) / static_cast<float>(w));
    small(a[i]);
    small(a[n - w + i]);
  }
}

// The psychoacoustic model on the scaled analysis spectrum: the allowed noise
// of each band. Replaces bin 0 by (1, 0) and moves the pass's history on.
void allowedNoise(const ZelkAudioEncoder& e, float* a, float* history, float q, float* noise) {
  const uint32_t bands = e.BandCount;
  const uint32_t x = e.TransformSize / 2;
  // History holds four arrays of x floats for a pass: magnitude and phase of the previous block,
  // then the same for the block before it.
  float* mag1 = history;
  float* phase1 = history + x;
  float* mag2 = history + 2 * x;
  float* phase2 = history + 3 * x;
  // In the packed spectrum a[1] is R(n/2), not an imaginary part, so bin 0 cannot be treated like
  // the others and gets a fixed value.
  a[0] = 1.0f;
  a[1] = 0.0f;

  float energy[kZelkMaxBands];
  float tonal[kZelkMaxBands];
  for (uint32_t b = 0; b < bands; ++b) {
    const uint32_t start = e.BandStarts[b];
    const uint32_t end = e.BandStarts[b + 1];
    float sumP = 0, sumR = 0, sumRT = 0;
    for (uint32_t k = start; k < end; ++k) {
      float power = 1.0f;
      float phase = 0.0f;
      if (k > 0) {
        const float re = a[2 * k];
        const float im = a[2 * k + 1];
        power = re * re + im * im;
        // The floor keeps the magnitude above zero, and so faint a bin gets phase 0 instead of one
        // made of rounding noise.
        if (power <= 0.0005f) {
          power = 0.0005f;
        } else {
          // The transform sums its sine terms with a plus sign; negating im gives the usual phase.
          phase = std::atan2(-im, re);
        }
      }
      const float r = std::sqrt(power);
      // Each bin is predicted by continuing the line through the last two blocks: magnitudes 8
      // then 10 predict 12.
      const float rHat = 2 * mag1[k] - mag2[k];
      const float phiHat = 2 * phase1[k] - phase2[k];
      const float denominator = r + std::fabs(rHat);
      float u = 0.5f;
      if (denominator >= 2.5f) {
        const float dPhi = phiHat - phase;
        const float dR = rHat - r;
        // Distance from the prediction relative to the magnitudes, small for a steady tone. It
        // ends up between 0.05 and 0.5, which the logarithm below maps to about 0.998 (tonal) down
        // to 0.008 (noise).
        u = std::sqrt(dPhi * dPhi + dR * dR) / denominator;
        if (u > 0.5f || u < 0.05f) u = 0.5f;
      }
      const float t = -0.43f * std::log(u) - 0.29f;
      // The older pair must be overwritten before the newer one, or the block before last would be
      // lost.
      mag2[k] = mag1[k];
      phase2[k] = phase1[k];
      mag1[k] = r;
      phase1[k] = phase;
      sumP += power;
      sumR += r;
      sumRT += r * t;
    }
    // A band averaging under 2.5 in magnitude counts as noise. The second test also avoids 0 / 0
    // for a band without bins.
    const float tonality =
        sumR < 2.5f * static_cast<float>(end - start) || sumR <= 0 ? 0.0f : sumRT / sumR;
    energy[b] = sumP;
    // Weighting tonality by energy makes cs / es below the energy-weighted mean over the bands
    // that spread into this one.
    tonal[b] = sumP * tonality;
  }

  const float offset = e.SnrOffset;
  // Higher q lowers the required ratio by up to 12 dB; both branches meet at q = 48.
  const float relief = q >= 48 ? 12.0f : q / 4;
  for (uint32_t j = 0; j < bands; ++j) {
    float es = 0, cs = 0;
    for (uint32_t i = 0; i < bands; ++i) {
      const float s = spread(static_cast<int>(j) - static_cast<int>(i));
      es += s * energy[i];
      cs += s * tonal[i];
    }
    const float t = es <= 0.0005f ? 0.0f : std::clamp(cs / es, 0.0f, 1.0f);
    const float level = 10 * std::log10(es);
    // Decibels the signal must stand above the noise. With j = 10, t = 0.5, offset 12 and q = 36
    // this is 12 + 12.25 + 2.75 - 9 = 18, so a level of 60 allows noise at 42 dB before
    // SpreadNorm.
    float required = offset + t * (static_cast<float>(j) + 14.5f) + (1 - t) * 5.5f;
    if (j < 8) required += offset;
    required -= relief;
    noise[j] = level < required ? 0.0f : e.SpreadNorm[j] * std::pow(10.0f, (level - required) / 10);
  }
}

// The coarsest quantiser index whose error over the band stays within the
// allowed noise: a binary search of 8 steps over 0-255.
uint32_t searchQuantiser(const float* a, uint32_t from, uint32_t to, float allowed) {
  uint32_t lo = 0, hi = 256, index = 128, best = 0;
  float bestError = 0;
  for (;;) {
    const float step = ZelkAudioStep(index);
    const float inverse = 1.0f / step;
    float error = 0;
    for (uint32_t i = from; i < to; ++i) {
      const float d = static_cast<float>(quantise(a[i] * inverse)) * step - a[i];
      error += d * d;
    }
    if (error <= allowed) {
      lo = index;
      if (error >= bestError) {
        best = index;
        bestError = error;
      }
    } else {
      hi = index;
    }
    const uint32_t next = (lo + hi) / 2;
    if (next == index) break;
    index = next;
  }
  return best;
}

uint32_t bitLength(uint32_t v) {
  return static_cast<uint32_t>(std::bit_width(v));
}

// Groups of 8 coefficients from index 2 (the last holds 6), one width each;
// runs of groups sharing the first group's width become one entry.
void writeCoefficients(BlockWriter& out, const int32_t* v, uint32_t n) {
  // For n = 2048, 2046 coefficients make 255 full groups and one of 6, which is 256.
  const uint32_t groups = n / 8;  // (n - 2) / 8 rounded up
  uint8_t width[4096 / 8];
  assert(groups <= sizeof(width));
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t from = 2 + 8 * g;
    const uint32_t to = std::min(n, from + 8);
    uint32_t largest = 0;
    for (uint32_t i = from; i < to; ++i)
      largest = std::max(largest, static_cast<uint32_t>(std::abs(v[i])));
    width[g] = static_cast<uint8_t>(bitLength(largest));
  }

  for (uint32_t g = 0; g < groups;) {
    const uint32_t remaining = groups - g;
    int run = -1;
    uint32_t covered = 1;
    // Run stays -1 for a single group and otherwise indexes the longest table length whose groups
    // all share the width. A length past the end is accepted because the decoder clips it: 7 equal
    // groups at the end use index 5, which stands for 8.
    while (covered < remaining && run < 15) {
      const uint32_t end = std::min(kZelkRunGroups[run + 1], remaining);
      bool same = true;
      for (uint32_t k = covered; k < end && same; ++k)
        same = width[g + k] == width[g];
      if (!same) break;
      covered = end;
      ++run;
    }
    if (run < 0) {
      out.put(0, 1);
    } else {
      out.put(1, 1);
      out.put(static_cast<uint32_t>(run), 4);
    }
    const uint32_t w = width[g];
    out.put(w, 4);
    if (w != 0) {
      const uint32_t from = 2 + 8 * g;
      const uint32_t to = std::min(n, 2 + 8 * (g + covered));
      for (uint32_t i = from; i < to; ++i) {
        const uint32_t magnitude = static_cast<uint32_t>(std::abs(v[i]));
        out.put(magnitude, w);
        // A zero carries no sign bit, as the decoder expects.
        if (magnitude != 0) out.put(v[i] < 0 ? 1 : 0, 1);
      }
    }
    g += covered;
  }
}

void encodePass(ZelkAudioEncoder& e, BlockWriter& out, uint32_t count, uint32_t p, float q) {
  const uint32_t n = e.TransformSize;
  const uint32_t bands = e.BandCount;
  const bool cosine = (e.Flags & 1) != 0;
  float* a = e.Spectrum;

  // The analysis uses the Fourier transform in both variants, since the model needs magnitude and
  // phase.
  load(e, count, p, a);
  fade(a, n);
  RealDFT(static_cast<int>(n), 1, a, e.DftIp, e.DftTable);
  for (uint32_t i = 0; i < n; ++i)
    a[i] *= e.Scale;

  float noise[kZelkMaxBands];
  // Each pass has its own stretch of 4x history floats, so channels do not disturb each other's
  // predictions.
  allowedNoise(e, a, e.History + 4 * (n / 2) * p, q, noise);

  uint32_t quantiser[kZelkMaxBands];
  for (uint32_t b = 0; b < bands; ++b)
    quantiser[b] = searchQuantiser(a, 2 * e.BandStarts[b], 2 * e.BandStarts[b + 1], noise[b]);

  // Never finer than the threshold in quiet, raised with the level.
  for (uint32_t b = 0; b < bands; ++b) {
    // Index 255 is already the coarsest, so there is nothing to raise.
    if (quantiser[b] >= 255) continue;
    const float y = q / 2 + e.BandThreshold[b];
    // Index i corresponds to 0.664 i dB here. The added 0.3319 is half an index, so rounding goes
    // up: q = 36 and a threshold of 2 give y = 20, then 30.62, and the index becomes 31 (20.58
    // dB).
    if (y > 0.664f * static_cast<float>(quantiser[b])) {
      const float raised = std::nearbyint((y + 0.3319f) * 1.5060241f);
      quantiser[b] = raised >= 255.0f ? 255u : static_cast<uint32_t>(std::max(raised, 0.0f));
    }
  }

  // The samples are loaded again because the fade, the transform and the model have overwritten
  // the first copy.
  load(e, count, p, a);
  if (cosine) {
    RealDCT(static_cast<int>(n), -1, a, e.DctIp, e.DctTable);
    // The inverse cosine transform takes a[0] in full, so it is halved here to make the pair
    // reproduce the input.
    a[0] *= 0.5f;
  } else {
    RealDFT(static_cast<int>(n), 1, a, e.DftIp, e.DftTable);
  }
  for (uint32_t i = 0; i < n; ++i)
    a[i] *= e.Scale;

  out.put(ZelkAudioFloat29Field(a[0]), 29);
  out.put(ZelkAudioFloat29Field(a[1]), 29);
  for (uint32_t b = 0; b < bands; ++b)
    out.put(quantiser[b], 8);

  // Coefficients below the threshold in quiet (raised by Q from band 8 up)
  // are dropped; the rest take their band's step.
  const float levelPower = std::pow(10.0f, q / 10);
  int32_t* v = e.Quantised;
  // The bands together cover every index up to n, so no stale value from an earlier block stays in
  // v. Entries 0 and 1 are filled too but not written, having gone out as floats above.
  for (uint32_t b = 0; b < bands; ++b) {
    const float inverse = 1.0f / ZelkAudioStep(quantiser[b]);
    const float raise = b >= 8 ? levelPower : 1.0f;
    for (uint32_t i = 2 * e.BandStarts[b]; i < 2 * e.BandStarts[b + 1]; ++i)
      v[i] = e.BinPower[i] * raise > a[i] * a[i] ? 0 : quantise(a[i] * inverse);
  }
  writeCoefficients(out, v, n);
}

}  // namespace

// Levels 0 to 4 rise by 9 each to 36, then the slope eases: level 23 gives 48 and level 99 gives
// 96. Higher levels count as 99.
float ZelkAudioLevelQ(uint32_t level) {
  level = std::min<uint32_t>(level, 99);
  if (level <= 4) return static_cast<float>(9 * level);
  return 36.0f + static_cast<float>(level - 4) * 60.0f / 95.0f;
}

uint32_t ZelkAudioFloat29Field(float v) {
  const float magnitude = std::fabs(v);
  const auto rounded = static_cast<uint32_t>(std::nearbyint(magnitude));
  // The exponent is the bit length of the rounded magnitude: 5.25 rounds to 5, so e = 3 and the
  // mantissa is 5.25 * 2^20 = 5505024. Taking it from the rounded value keeps the mantissa below
  // 2^23 even for 7.6, which gets e = 4.
  const uint32_t e = bitLength(rounded);
  const auto mantissa =
      static_cast<uint32_t>(std::nearbyint(std::ldexp(magnitude, 23 - static_cast<int>(e))));
  assert(e < 24 && mantissa < (1u << 23));
  return e + mantissa * 32 + (v < 0 ? 1u << 28 : 0u);
}

ZelkAudioEncoder* ZelkAudioEncoderOpen(uint32_t rate, uint32_t channels, uint32_t flags) {
  // A rate of 0 would give a layout without bands, and the quantised values would never be filled.
  if ((channels != 1 && channels != 2) || rate == 0) return nullptr;
  const bool cosine = (flags & 1) != 0;
  const ZelkAudioGeometry g = ZelkAudioLayout(rate, channels, cosine);
  const uint32_t n = g.transformSize;
  const uint32_t x = g.bins;
  const uint32_t bands = g.bandCount;
  const auto ipCount = 2 + static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(x))));

  uint32_t* bandStarts = nullptr;
  float* spreadNorm = nullptr;
  int* dctIp = nullptr;
  int* dftIp = nullptr;
  float* dctTable = nullptr;
  float* dftTable = nullptr;
  float* history = nullptr;
  int16_t* samples = nullptr;
  uint8_t* output = nullptr;
  float* binThreshold = nullptr;
  float* bandThreshold = nullptr;
  float* binPower = nullptr;
  float* spectrum = nullptr;
  int32_t* quantised = nullptr;
  BatchReserve(&bandStarts, (bands + 1) * sizeof(uint32_t));
  BatchReserve(&spreadNorm, bands * sizeof(float));
  BatchReserve(&dctIp, ipCount * sizeof(int));
  BatchReserve(&dftIp, ipCount * sizeof(int));
  BatchReserve(&dctTable, 5 * n / 4 * sizeof(float));
  BatchReserve(&dftTable, n / 2 * sizeof(float));
  BatchReserve(&history, 4 * x * g.passes * sizeof(float));
  BatchReserve(&samples, g.blockBytes);
  BatchReserve(&output, 3 * g.blockBytes / 2);
  BatchReserve(&binThreshold, n * sizeof(float));
  BatchReserve(&bandThreshold, bands * sizeof(float));
  BatchReserve(&binPower, n * sizeof(float));
  BatchReserve(&spectrum, n * sizeof(float));
  BatchReserve(&quantised, n * sizeof(int32_t));
  auto* e = static_cast<ZelkAudioEncoder*>(BatchAllocate(sizeof(ZelkAudioEncoder)));
  if (!e) return nullptr;

  e->TransformSize = n;
  e->BlockBytes = g.blockBytes;
  e->OverlapBytes = g.overlapBytes;
  e->Passes = g.passes;
  e->Flags = flags;
  e->Scale = 1.0f / std::sqrt(static_cast<float>(n));
  // Interleaved stereo asks for 24 dB rather than 12, since one transform carries both channels.
  e->SnrOffset = cosine ? 12.0f : 12.0f * static_cast<float>(channels);
  e->Samples = samples;
  e->Output = output;
  e->First = 1;
  e->BandCount = bands;
  e->Delivered = 0;
  e->Received = 0;
  e->BandStarts = bandStarts;
  std::copy(g.bandStarts, g.bandStarts + bands + 1, bandStarts);
  e->SpreadNorm = spreadNorm;
  // Edge bands receive from fewer neighbours than middle ones, so each gets its own divisor. With
  // four or more bands, band 0 collects 1 + 0.1347701 + 0.0010497 + 0.0000038 and its norm is
  // about 0.88.
  for (uint32_t j = 0; j < bands; ++j) {
    float sum = 0;
    for (uint32_t i = 0; i < bands; ++i)
      sum += spread(static_cast<int>(j) - static_cast<int>(i));
    spreadNorm[j] = 1.0f / sum;
  }
  e->DctIp = dctIp;
  e->DftIp = dftIp;
  dctIp[0] = dctIp[1] = 0;
  dftIp[0] = dftIp[1] = 0;
  e->DctTable = dctTable;
  e->DftTable = dftTable;
  e->History = history;
  // With no history the prediction is zero, so the first block is treated as noise throughout.
  std::fill(history, history + 4 * x * g.passes, 0.0f);
  // The overlap is copied from the end of Samples even when the first block is short, so those
  // bytes must hold silence.
  std::memset(samples, 0, g.blockBytes);

  // Threshold in quiet per packed float index; index k sits at k f / n Hz.
  e->BinThreshold = binThreshold;
  e->BinPower = binPower;
  const float frequencyScale = cosine ? 1.0f : 1.0f / static_cast<float>(channels);
  for (uint32_t k = 0; k < n; ++k) {
    // k f is an unsigned 32-bit product; it wraps only for rates far
    // beyond any sound card.
    const uint32_t hz = k * g.topFrequency / n;
    const float f = static_cast<float>(hz) * 0.001f * frequencyScale;
    // Infinity at index 0, or where the frequency comes out as 0, makes BinPower infinite too, and
    // such an entry is always dropped.
    float t = std::numeric_limits<float>::infinity();
    if (k > 0 && f > 0) {
      const float d = f - 3.3f;
      // Threshold in dB with f in kHz. At 3.3 kHz it is about 1.40 - 6.5 + 0.12 = -4.98, close to
      // where hearing is keenest.
      t = 3.64f * std::pow(f, -0.8f) - 6.5f * std::exp(-0.6f * d * d) + 0.001f * f * f * f * f;
    }
    binThreshold[k] = t;
    binPower[k] = std::pow(10.0f, t / 10);
  }
  e->BandThreshold = bandThreshold;
  for (uint32_t b = 0; b < bands; ++b) {
    // A band without bins keeps 1000, which has no effect because its quantiser search already
    // returned 255.
    float lowest = 1000.0f;
    for (uint32_t k = 2 * bandStarts[b]; k < 2 * bandStarts[b + 1]; ++k)
      lowest = std::min(lowest, binThreshold[k]);
    bandThreshold[b] = lowest;
  }
  e->Spectrum = spectrum;
  e->Quantised = quantised;
  return e;
}

// The answer depends on First, so ask again before each block. With 8192-byte blocks the first
// call offers all of them, later ones 7680 after the 512 bytes carried over.
ZelkAudioRoom ZelkAudioEncoderInput(ZelkAudioEncoder* e) {
  auto* base = reinterpret_cast<uint8_t*>(e->Samples);
  if (e->First) return {base, e->BlockBytes};
  return {base + e->OverlapBytes, e->BlockBytes - e->OverlapBytes};
}

ZelkAudioCoded ZelkAudioEncode(ZelkAudioEncoder* e, uint32_t bytes, uint32_t level) {
  const uint32_t h = e->BlockBytes;
  const uint32_t o = e->OverlapBytes;
  uint32_t count;
  if (e->First) {
    e->First = 0;
    bytes = std::min(bytes, h);
    count = bytes;
  } else {
    // Only new bytes are counted here; the o bytes moved to the front last time are added to make
    // up the analysed length.
    bytes = std::min(bytes, h - o);
    count = o + bytes;
  }
  e->Received += bytes;

  const float q = ZelkAudioLevelQ(level);
  BlockWriter out(e->Output, 3 * h / 2);
  if (e->Flags & 1) out.put(0, 2);
  for (uint32_t p = 0; p < e->Passes; ++p)
    encodePass(*e, out, count, p, q);
  const uint32_t length = out.finish();

  // The last o bytes (as placed, past a short block's end too) begin the next
  // block, which the decoder fades in over the end of this one.
  auto* base = reinterpret_cast<uint8_t*>(e->Samples);
  std::memmove(base, base + h - o, o);
  // The decoder yields h - o bytes per block, so the overlap stays owed. With h = 4096 a full
  // first block delivers 3840 of 4096 bytes, and a further call with 0 new bytes delivers the last
  // 256.
  const uint32_t delivered = std::min(h - o, e->Received - e->Delivered);
  e->Delivered += delivered;
  // The data lies in Output, which the next call overwrites.
  return {e->Output, length, delivered};
}

void ZelkAudioEncoderClose(ZelkAudioEncoder* e) {
  if (e) utilfree(e);
}

}  // namespace qov::compress
