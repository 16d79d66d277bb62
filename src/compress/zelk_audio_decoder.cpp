/*
 * Decodes one coded block at a time into interleaved 16-bit samples. ZelkAudioLayout derives the
 * geometry from rate, channels and variant, and ZelkAudioDecoderOpen sizes the buffers from it.
 * ZelkAudioDecode reads each pass's coefficients through BlockBits and readPass, runs the inverse
 * transform in place, scales and rounds into Output, then fades the start of the block in over the
 * Tail kept from the previous one. Tail, First and the transform's work arrays carry over between
 * calls, so the blocks of a stream must go through one decoder in order.
 */
#include "compress/zelk_audio_decoder.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "compress/real_fft.h"
#include "qovutil/memory.h"
#include "util/batch.h"

namespace qov::compress {
namespace {

// Lower band edges in Hz. A layout uses those below its top frequency: 11025 Hz mono has its top
// at 5513, which leaves 20 bands, the last starting at 5300.
constexpr uint32_t kBandEdges[kZelkMaxBands] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};

// Built once, on first use. The largest entry is about 10^16.93, well inside float range.
const std::array<float, 256>& stepTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (uint32_t i = 0; i < t.size(); ++i)
      t[i] = static_cast<float>(std::pow(10.0, 0.0664 * i));
    return t;
  }();
  return table;
}

// Reads a block's fields: 32-bit little-endian words, least significant bit
// first. Bytes at or past `end` read as zeros; the caller compares the words
// used with the bytes there were once the block is done.
class BlockBits {
 public:
  BlockBits(const uint8_t* input, const uint8_t* end)
      : input_(input), available_(static_cast<size_t>(end - input)) {}

  // w <= 29: the accumulator holds more than 32 bits after a refill.
  uint32_t read(uint32_t w) {
    assert(w <= 29);
    // One refill is enough: fewer than w, so at most 28, bits are held, and 32 more make at most
    // 60, which fits the 64-bit accumulator.
    if (held_ < w) refill();
    const uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << w) - 1));
    bits_ >>= w;
    held_ -= w;
    consumed_ += w;
    return v;
  }

  // Whole words the block has taken, counting the one it ends in.
  uint64_t words() const { return (consumed_ + 31) / 32; }

 private:
  void refill() {
    uint32_t word = 0;
    if (offset_ + 4 <= available_) {
      word = static_cast<uint32_t>(input_[offset_]) |
             static_cast<uint32_t>(input_[offset_ + 1]) << 8 |
             static_cast<uint32_t>(input_[offset_ + 2]) << 16 |
             static_cast<uint32_t>(input_[offset_ + 3]) << 24;
    } else {
      // The last word may be cut short; the bytes that exist still go to their proper places and
      // the others stay zero.
      for (size_t i = 0; i < 4; ++i) {
        if (offset_ + i < available_) word |= static_cast<uint32_t>(input_[offset_ + i]) << (8 * i);
      }
    }
    offset_ += 4;
    bits_ |= static_cast<uint64_t>(word) << held_;
    held_ += 32;
  }

  const uint8_t* input_;
  size_t available_;
  size_t offset_ = 0;  // bytes loaded into bits_
  uint64_t bits_ = 0;
  uint32_t held_ = 0;
  uint64_t consumed_ = 0;
};

// One pass: coefficients 0 and 1, the band quantisers, then the entries up to
// index n. Each coefficient takes the step of the band that holds it; band 0
// begins at index 2.
void readPass(BlockBits& in, const ZelkAudioDecoder& d, float* a) {
  const uint32_t n = d.TransformSize;
  const uint32_t bands = d.BandCount;
  const std::array<float, 256>& steps = stepTable();
  a[0] = ZelkAudioFloat29(in.read(29));
  a[1] = ZelkAudioFloat29(in.read(29));
  uint32_t quantiser[kZelkMaxBands];
  for (uint32_t b = 0; b < bands; ++b)
    quantiser[b] = in.read(8);

  uint32_t band = 0;
  float step = 0;
  for (uint32_t j = 2; j < n;) {
    uint32_t count = 8;
    // A clear bit means one group of 8. A set bit brings a run index: index 0 gives 2 groups, so
    // 16 coefficients. The last group holds only 6, and a run may reach past it, so the end is
    // clipped to n.
    if (in.read(1)) count = kZelkRunGroups[in.read(4)] * 8;
    const uint32_t end = std::min(n, j + count);
    const uint32_t width = in.read(4);
    if (width == 0) {
      std::fill(a + j, a + end, 0.0f);
      // Bands that start inside a zero run must still be passed, or the next nonzero entry would
      // take the step of an earlier band.
      while (band < bands && 2 * d.BandStarts[band] < end)
        step = steps[quantiser[band++]];
      j = end;
      continue;
    }
    for (; j < end; ++j) {
      // A while rather than an if: bands left empty by an odd rate share
      // their start with the next band, and the step must still move on.
      while (band < bands && 2 * d.BandStarts[band] <= j)
        step = steps[quantiser[band++]];
      const uint32_t v = in.read(width);
      float c = static_cast<float>(v) * step;
      // The sign bit exists only for nonzero values; reading one after a zero would shift every
      // later field.
      if (v != 0 && in.read(1)) c = -c;
      a[j] = c;
    }
  }
}

int16_t toSample(float v, float scale) {
  // The clamp comes before the cast, because converting a float outside the int16_t range is
  // undefined.
  const float s = std::clamp(v * scale, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::nearbyint(s));
}

}  // namespace

// The Fourier variant treats interleaved stereo as one sequence at twice the rate: 44100 Hz stereo
// gives n = 4096 and a top frequency of 44100, against two passes of 2048 and 22050 for cosine.
// The 64-bit product keeps rate times channels from wrapping. A rate of 0 gives no bands, so the
// division by topFrequency is never reached.
ZelkAudioGeometry ZelkAudioLayout(uint32_t rate, uint32_t channels, bool cosine) {
  ZelkAudioGeometry g{};
  g.frameLength = rate >= 44100 ? 2048 : rate >= 22050 ? 1024 : 512;
  g.transformSize = cosine ? g.frameLength : g.frameLength * channels;
  g.passes = cosine ? channels : 1;
  g.blockBytes = 2 * g.frameLength * channels;
  g.overlapBytes = g.blockBytes / 16;
  g.bins = g.transformSize / 2;
  const uint64_t analysed = cosine ? uint64_t{rate} : uint64_t{rate} * channels;
  g.topFrequency = static_cast<uint32_t>((analysed + 1) / 2);
  while (g.bandCount < kZelkMaxBands && kBandEdges[g.bandCount] < g.topFrequency)
    ++g.bandCount;
  for (uint32_t k = 0; k < g.bandCount; ++k)
    g.bandStarts[k] = kBandEdges[k] * g.bins / g.topFrequency;
  g.bandStarts[g.bandCount] = g.bins;
  return g;
}

float ZelkAudioStep(uint32_t index) {
  return stepTable()[index & 255];
}

float ZelkAudioFloat29(uint32_t field) {
  const int e = static_cast<int>(field & 31);
  // Exponents 24 to 31 mean zero. Below that the 23-bit mantissa converts to float exactly: e = 1
  // with m = 2^22 is 1.0.
  if (e >= 24) return 0.0f;
  const float v = std::ldexp(static_cast<float>((field >> 5) & 0x7FFFFF), e - 23);
  return (field >> 28) & 1 ? -v : v;
}

ZelkAudioDecoder* ZelkAudioDecoderOpen(uint32_t rate, uint32_t channels, uint32_t variant) {
  if (channels != 1 && channels != 2) return nullptr;
  const bool cosine = (variant & 1) != 0;
  const ZelkAudioGeometry g = ZelkAudioLayout(rate, channels, cosine);
  const uint32_t n = g.transformSize;
  const auto ipCount =
      2 + static_cast<uint32_t>(std::lround(std::sqrt(static_cast<double>(g.bins))));
  const uint32_t tableFloats = cosine ? 5 * n / 4 : n / 2;

  ZelkAudioDecoder* d = nullptr;
  uint32_t* bandStarts = nullptr;
  int* ip = nullptr;
  float* table = nullptr;
  int16_t* tail = nullptr;
  int16_t* output = nullptr;
  float* coefficients = nullptr;
  // The pointers are reserved first and the memory comes from the single BatchAllocate below, so
  // one null check covers them all.
  BatchReserve(&bandStarts, (g.bandCount + 1) * sizeof(uint32_t));
  BatchReserve(&ip, ipCount * sizeof(int));
  BatchReserve(&table, tableFloats * sizeof(float));
  BatchReserve(&tail, g.overlapBytes);
  BatchReserve(&output, g.blockBytes);
  BatchReserve(&coefficients, n * g.passes * sizeof(float));
  d = static_cast<ZelkAudioDecoder*>(BatchAllocate(sizeof(ZelkAudioDecoder)));
  if (!d) return nullptr;

  d->TransformSize = n;
  // The encoder scales by 1 / sqrt(n) and the transform pair multiplies by n / 2, so 2 / sqrt(n)
  // brings the samples back to their original level.
  d->Scale = 2.0f / std::sqrt(static_cast<float>(n));
  d->BlockBytes = g.blockBytes;
  d->OverlapBytes = g.overlapBytes;
  d->Passes = g.passes;
  d->Output = output;
  d->Tail = tail;
  d->BandCount = g.bandCount;
  d->BandStarts = bandStarts;
  // Indices 0 and 1 travel as floats, so a band may not start before bin 1, which is index 2.
  for (uint32_t k = 0; k <= g.bandCount; ++k)
    bandStarts[k] = std::max<uint32_t>(g.bandStarts[k], 1);
  d->WorkIp = ip;
  ip[0] = ip[1] = 0;  // tables not built yet
  d->WorkTable = table;
  d->First = 1;
  d->Flags = variant & 1;
  d->Coefficients = coefficients;
  return d;
}

ZelkAudioBlock ZelkAudioDecode(ZelkAudioDecoder* d, const uint8_t* input, const uint8_t* end) {
  const uint32_t n = d->TransformSize;
  const bool cosine = (d->Flags & 1) != 0;
  BlockBits in(input, end);
  if (cosine) in.read(2);
  for (uint32_t p = 0; p < d->Passes; ++p)
    readPass(in, *d, d->Coefficients + p * n);
  for (uint32_t p = 0; p < d->Passes; ++p) {
    float* a = d->Coefficients + p * n;
    if (cosine) {
      RealDCT(static_cast<int>(n), 1, a, d->WorkIp, d->WorkTable);
    } else {
      RealDFT(static_cast<int>(n), -1, a, d->WorkIp, d->WorkTable);
    }
  }

  int16_t* out = d->Output;
  // One pass already yields the output order: mono, or stereo interleaved by the Fourier variant
  // itself.
  if (d->Passes == 1) {
    for (uint32_t k = 0; k < n; ++k)
      out[k] = toSample(d->Coefficients[k], d->Scale);
  } else {
    const float* left = d->Coefficients;
    const float* right = d->Coefficients + n;
    for (uint32_t k = 0; k < n; ++k) {
      out[2 * k] = toSample(left[k], d->Scale);
      out[2 * k + 1] = toSample(right[k], d->Scale);
    }
  }

  // c (values, not sample frames) is a power of two from 32 to 256; the fade
  // divides rounding toward minus infinity, so a tail of -1 stays -1 a while.
  const int32_t c = static_cast<int32_t>(d->OverlapBytes / 2);
  if (d->First) {
    d->First = 0;
  } else {
    for (int32_t i = 0; i < c; ++i) {
      // Linear fade: with c = 32 and i = 8, a tail of 1000 and a new sample of 200 give (1000 * 24
      // + 200 * 8) / 32 = 800. The result lies between the two inputs, so the cast cannot
      // overflow.
      const int32_t mixed = d->Tail[i] * (c - i) + out[i] * i;
      out[i] = static_cast<int16_t>(mixed >= 0 ? mixed / c : -((-mixed + c - 1) / c));
    }
  }
  // This must follow the fade, which still needs the old tail. The copied samples are left out of
  // the byte count below and are heard through the next block's fade.
  std::memcpy(d->Tail, reinterpret_cast<const uint8_t*>(out) + d->BlockBytes - d->OverlapBytes,
              d->OverlapBytes);

  const size_t available = static_cast<size_t>(end - input);
  // Blocks take whole words: 801 bits read count as 26 words, 104 bytes, and with only 100
  // available the block is incomplete and next becomes end.
  const uint64_t used = 4 * in.words();
  ZelkAudioBlock block;
  block.samples = out;
  block.bytes = d->BlockBytes - d->OverlapBytes;
  block.complete = used <= available;
  block.next = block.complete ? input + used : end;
  return block;
}

void ZelkAudioDecoderClose(ZelkAudioDecoder* d) {
  // The struct and its buffers share one allocation, so this single call releases them all.
  if (d) utilfree(d);
}

}  // namespace qov::compress
