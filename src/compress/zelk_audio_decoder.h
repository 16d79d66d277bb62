// Zelk audio decoder: transform-coded blocks in, 16-bit PCM out. It knows no
// container: the movie sound readers hand it the bytes of each block and the
// end of the data they hold.
//
// A block is a run of little-endian 32-bit words read least significant bit
// first. Per pass (each channel of the cosine variant, or once for the whole
// interleaved sequence of the Fourier variant): coefficients 0 and 1 as 29-bit
// floats, one 8-bit quantiser index per band, then coefficient entries (runs of
// groups of 8 sharing one bit width) up to the transform size. The cosine
// variant starts with 2 reserved bits. The block ends at a word boundary.
#pragma once

#include <cstdint>

namespace qov::compress {

constexpr uint32_t kZelkMaxBands = 25;

// Run lengths in groups of 8 coefficients, by the 4-bit run index.
inline constexpr uint32_t kZelkRunGroups[16] = {2,  3,  4,  5,  6,  8,  9,  10,
                                                11, 12, 13, 14, 15, 16, 32, 64};

// Block geometry, shared by the encoder and the decoder.
struct ZelkAudioGeometry {
  uint32_t frameLength;    // d: 2048, 1024 or 512 sample frames by rate
  uint32_t transformSize;  // n: d, or d x channels for the Fourier variant
  uint32_t passes;         // transforms per block
  uint32_t blockBytes;     // h: bytes of 16-bit samples one block stands for
  uint32_t overlapBytes;   // o = h / 16
  uint32_t bins;           // x = n / 2
  uint32_t topFrequency;   // f
  uint32_t bandCount;      // B, at most 25
  // Band start bins, then the end x at bandStarts[bandCount].
  uint32_t bandStarts[kZelkMaxBands + 1];
};

// Geometry for `rate` Hz and 1 or 2 channels; `cosine` picks the variant.
// Band starts are as the encoder computes them; the decoder raises a start
// of 0 to 1.
ZelkAudioGeometry ZelkAudioLayout(uint32_t rate, uint32_t channels, bool cosine);

// The quantiser step of index i: 10^(0.0664 i) as a float.
float ZelkAudioStep(uint32_t index);

// The value of a 29-bit float field: bits 0-4 exponent e, 5-27 mantissa m,
// 28 sign; m x 2^(e - 23), and 0 for e >= 24.
float ZelkAudioFloat29(uint32_t field);

struct ZelkAudioDecoder {
  uint32_t TransformSize;
  float Scale;  // 2 / sqrt(n)
  uint32_t BlockBytes;
  uint32_t OverlapBytes;
  uint32_t Passes;
  int16_t* Output;  // BlockBytes of samples, interleaved left first
  int16_t* Tail;    // the last OverlapBytes of the previous block
  uint32_t BandCount;
  uint32_t* BandStarts;  // BandCount + 1 entries
  int* WorkIp;
  float* WorkTable;
  uint32_t First;       // 1 until the first block has been decoded
  uint32_t Flags;       // bit 0: cosine variant
  float* Coefficients;  // n x Passes floats
};

// Opens a decoder for `rate` Hz and `channels` (1 or 2); bit 0 of `variant`
// chooses the cosine variant. Returns nullptr for another channel count or
// when memory runs out. All buffers are one block of the library allocator.
ZelkAudioDecoder* ZelkAudioDecoderOpen(uint32_t rate, uint32_t channels, uint32_t variant);

struct ZelkAudioBlock {
  const int16_t* samples;  // the decoder's Output, valid until the next call
  uint32_t bytes;          // BlockBytes - OverlapBytes: what this block delivers
  const uint8_t* next;     // just past the block, never past `end`
  bool complete;           // false when the block ran past `end`
};

// Decodes the block at `input`; the data ends at `end`. Bits past `end` read
// as zeros, so a cut block still decodes (to what its bits and zeros say) and
// is reported as not complete; nothing outside [input, end) is read. Every
// block but the first is cross-faded with the held tail of the one before.
ZelkAudioBlock ZelkAudioDecode(ZelkAudioDecoder* d, const uint8_t* input, const uint8_t* end);

// Releases the decoder; nullptr is allowed.
void ZelkAudioDecoderClose(ZelkAudioDecoder* d);

}  // namespace qov::compress
