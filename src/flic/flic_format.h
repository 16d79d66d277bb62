// Layout of FLIC files shared by the reader and the writer. All fields are
// little-endian.
//
// File: a 128-byte header, then frame chunks. A frame chunk is a 16-byte
// header (size including the header, 32 bits; type 0xF1FA; subchunk count,
// 16 bits; 8 reserved bytes) followed by its subchunks, each a 6-byte header
// (size including the header, 32 bits; type, 16 bits) and its data.
#pragma once

#include <cstdint>

namespace qov::flic {

constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kFrameHeaderBytes = 16;
constexpr uint32_t kChunkHeaderBytes = 6;
constexpr int32_t kFileBuffer = 64000;
constexpr uint32_t kPaletteBytes = 768;

constexpr uint16_t kMagicFli = 0xAF11;
constexpr uint16_t kMagicFlc = 0xAF12;
constexpr uint16_t kFrameType = 0xF1FA;

// Header field offsets.
constexpr uint32_t kAtFileSize = 0;
constexpr uint32_t kAtMagic = 4;
constexpr uint32_t kAtFrames = 6;
constexpr uint32_t kAtWidth = 8;
constexpr uint32_t kAtHeight = 10;
constexpr uint32_t kAtDepth = 12;
constexpr uint32_t kAtFlags = 14;
constexpr uint32_t kAtSpeed = 16;          // FLC: ms per frame; FLI: 1/70 s units
constexpr uint32_t kAtPrecisePeriod = 26;  // FLC: the period in 10 us units (negative), or 0
constexpr uint32_t kAtAspectX = 38;
constexpr uint32_t kAtAspectY = 40;
constexpr uint32_t kAtFirstFrame = 80;
constexpr uint32_t kAtSecondFrame = 84;

// A frame chunk may claim at most this many bytes more than the file still
// holds and be decoded from what is there (writers that declare the last
// frame a byte or so long); a frame cut shorter than that is not decoded.
constexpr uint32_t kLastFrameShortfall = 4;

// FLC pictures the reader accepts are at most this wide and high.
constexpr uint32_t kFlcMaxSide = 8192;
// An FLI file's first frame always follows the header.
constexpr uint32_t kFliFirstFrame = kHeaderBytes;

// Subchunk types.
constexpr uint16_t kColour256 = 4;   // colour packets, components 0-255
constexpr uint16_t kWordDelta = 7;   // line-coded delta on pixel pairs (FLC)
constexpr uint16_t kColour64 = 11;   // colour packets, components 0-63
constexpr uint16_t kByteDelta = 12;  // line-coded delta on bytes (FLI)
constexpr uint16_t kBlack = 13;      // the whole picture set to index 0
constexpr uint16_t kByteRun = 15;    // a whole frame run-length coded
constexpr uint16_t kCopy = 16;       // a whole frame uncompressed

// Word-delta control words: the top two bits tell them apart.
constexpr uint16_t kWordTopMask = 0xC000;
constexpr uint16_t kWordSkipRows = 0xC000;  // minus the rows to skip
constexpr uint16_t kWordLastByte = 0x8000;  // low byte: the row's last picture byte

// Packet and line counts above this (negative as 16 bits) mean "none" in
// colour chunks and byte deltas.
constexpr uint32_t kMaxCount = 0x8000;

inline void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace qov::flic
