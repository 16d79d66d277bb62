// Zelk audio encoder: 16-bit PCM in, transform-coded blocks out, in the bit
// layout the decoder in zelk_audio_decoder.h reads. It knows no container.
//
// Each call codes one block of h bytes of interleaved samples. Consecutive
// blocks overlap by o = h / 16 bytes: the last o bytes of a block are carried
// to the start of the next one, and the decoder cross-fades them. A
// psychoacoustic model (band energies, tonality from the last two blocks,
// spreading between bands, the threshold in quiet) sets the allowed noise of
// each band, and each band takes the coarsest quantiser that keeps within it.
//
// Bit 0 of the open flags picks the cosine variant (one transform per
// channel); without it the interleaved samples of all channels are coded as
// one real Fourier spectrum. The analysis always uses the Fourier transform.
#pragma once

#include <cstdint>

namespace qov::compress {

struct ZelkAudioEncoder {
  uint32_t TransformSize;  // n
  uint32_t BlockBytes;     // h
  uint32_t OverlapBytes;   // o = h / 16
  uint32_t Passes;         // channels for the cosine variant, else 1
  uint32_t Flags;          // bit 0: cosine variant
  float Scale;             // 1 / sqrt(n)
  float SnrOffset;         // D in dB: 12, or 12 x channels for the Fourier variant
  int16_t* Samples;        // BlockBytes of input, interleaved left first
  uint8_t* Output;         // 3h/2 bytes: room for the largest block
  uint32_t First;          // 1 until the first block has been encoded
  uint32_t BandCount;
  uint32_t Delivered;    // sound bytes the blocks coded so far stand for
  uint32_t Received;     // new sample bytes received so far
  uint32_t* BandStarts;  // BandCount + 1 entries: start bins, then the end x
  float* SpreadNorm;     // per band: 1 / sum of the spreading weights into it
  int* DctIp;            // work arrays of the two transforms, kept between
  int* DftIp;            // blocks
  float* DctTable;
  float* DftTable;
  float* History;        // per pass: magnitudes, phases of the last block,
                         // magnitudes, phases of the one before (x each)
  float* BinThreshold;   // threshold in quiet (dB) per packed float index
  float* BandThreshold;  // smallest bin threshold of each band, at most 1000
  float* BinPower;       // 10^(BinThreshold / 10)
  float* Spectrum;       // n floats: the pass being coded
  int32_t* Quantised;    // n coefficients of the pass being coded
};

// Opens an encoder for `rate` Hz and `channels` (1 or 2); bit 0 of `flags`
// chooses the cosine variant. Returns nullptr for another channel count, a
// rate of 0, or when memory runs out. All buffers are one block of the
// library allocator.
ZelkAudioEncoder* ZelkAudioEncoderOpen(uint32_t rate, uint32_t channels, uint32_t flags);

struct ZelkAudioRoom {
  uint8_t* at;     // where the next new sample bytes go
  uint32_t bytes;  // how many fit: h for the first block, then h - o
};

// Where the next block's new samples go (the carried-over tail comes first).
ZelkAudioRoom ZelkAudioEncoderInput(ZelkAudioEncoder* e);

struct ZelkAudioCoded {
  const uint8_t* data;  // the encoder's Output, valid until the next call
  uint32_t bytes;       // block length, a multiple of 4
  uint32_t delivered;   // sound bytes the block stands for
};

// Codes a block from `bytes` new sample bytes (at most the room given by
// ZelkAudioEncoderInput) at `level` 0-99 (higher is coarser; larger values
// count as 99). A block shorter than h is padded with its last sample. After
// k full blocks k x (h - o) bytes are delivered; an encode of 0 new bytes
// codes the held tail, so the deliveries add up to the bytes received.
ZelkAudioCoded ZelkAudioEncode(ZelkAudioEncoder* e, uint32_t bytes, uint32_t level);

// Releases the encoder; nullptr is allowed.
void ZelkAudioEncoderClose(ZelkAudioEncoder* e);

// The quality figure Q of a level: 9 x level up to 4, then
// 36 + (level - 4) x 60 / 95, so 0 to 96 over the levels 0-99.
float ZelkAudioLevelQ(uint32_t level);

// The 29-bit float field of v: bits 0-4 the bit length e of |v| rounded,
// bits 5-27 the mantissa |v| x 2^(23 - e) rounded, bit 28 the sign.
uint32_t ZelkAudioFloat29Field(float v);

}  // namespace qov::compress
