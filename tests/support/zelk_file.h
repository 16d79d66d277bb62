// Zelk movie files assembled from their pieces, for tests: the header, the
// two track tables and the identifiers, the frame index with its key-frame
// bits, and frames made of one sound packet per track and video bytes. Sound
// packets come from the Zelk audio encoder (zelkSoundTrack), with what the
// decoder delivers for each; video bytes are given by hand (or by a video
// writer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

// The 8-bit form of 16-bit samples: each sample's high byte, as unsigned.
inline Bytes eightBit(const Bytes& sixteen) {
  Bytes out;
  for (size_t i = 1; i < sixteen.size(); i += 2)
    out.push_back(static_cast<unsigned char>(sixteen[i] ^ 0x80));
  return out;
}

struct ZelkTrackEntry {
  uint32_t tableA = 0;  // largest decoded bytes of one frame's packet
  uint32_t tableB = 0;  // rate and coding bits
  uint32_t id = 0;
};

struct ZelkFrame {
  bool key = true;
  std::vector<Bytes> packets;  // per track: the packet's bytes after its length (empty: L = 0)
  Bytes video;
};

struct ZelkMovie {
  char version = 'i';
  uint32_t width = 16, height = 16;  // decoded size
  uint32_t rateNumerator = 15, rateDenominator = 1;
  uint32_t headerFlags = 0;
  std::vector<ZelkTrackEntry> tracks;
  std::vector<ZelkFrame> frames;
  uint32_t extraIndexEntries = 0;  // zero entries after the last frame's end
};

// The file bytes. Packets are padded with zeros to a multiple of 4 bytes
// (the padding counted in their length); the size and largest-frame fields
// are the true ones.
Bytes zelkFile(const ZelkMovie& movie);

// Where the frame index starts in the file, and where frame k (from 1)
// starts, for tests that break them.
size_t zelkIndexOffset(const ZelkMovie& movie);
uint32_t zelkFrameOffset(const Bytes& file, const ZelkMovie& movie, uint32_t frame);

// Overwrites the little-endian word at `at`.
void put32At(Bytes& file, size_t at, uint32_t value);

// One sound track's packets, coded by the Zelk audio encoder, for `frames`
// frames of a movie: the interleaved samples are shared out evenly, and each
// frame's packet holds the blocks completed by its share (none: an empty
// packet); the last frame also codes what is left. decoded[i] is what the
// decoder delivers for frame i's packet when the packets are decoded in
// order from frame 1.
struct ZelkSound {
  std::vector<Bytes> packets;
  std::vector<Bytes> decoded;  // 16-bit samples
  ZelkTrackEntry entry;        // table A the largest decoded count, table B the coding
};
ZelkSound zelkSoundTrack(const std::vector<int16_t>& samples, uint32_t rate, uint32_t channels,
                         bool cosine, uint32_t frames, uint32_t level = 20);

// A tone of `count` sample frames, channels interleaved (the right channel
// a different pitch).
std::vector<int16_t> zelkTone(uint32_t count, uint32_t channels);

}  // namespace qovtest
