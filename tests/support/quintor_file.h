// Quintor movie files assembled from their pieces, for tests: the header, the
// frame size and type tables, the tree data, and frames made of a palette
// chunk, sound chunks and video bytes. The video and tree data come from the
// video writer (quintor_video_writer.h) or are given by hand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

struct QuintFrame {
  std::optional<Bytes> palette;               // the chunk's bytes after its length byte
  std::array<std::optional<Bytes>, 7> sound;  // whole chunks, their length word included
  Bytes video;
  uint8_t sizeFlags = 0;  // the two low bits of the size entry (not interpreted)
};

struct QuintMovie {
  std::string signature = "QNT4";
  uint32_t width = 16, height = 8;  // stored height
  int32_t frameRate = 66;
  uint32_t flags = 0;                // 1 ring frame (the last of `frames`), 2 interlaced, 4 doubled
  std::array<uint32_t, 7> tracks{};  // descriptors
  Bytes treeData{0};                 // four absent trees
  std::array<uint32_t, 4> treeSizes{};
  std::vector<QuintFrame> frames;  // with a ring frame, it is the last one
};

// The file bytes. Each frame is padded with zeros to a multiple of 4 bytes, as
// is its palette chunk.
Bytes quintorFile(const QuintMovie& movie);

// An uncompressed sound chunk: its length word, the PCM, zeros to a multiple
// of 4.
Bytes pcmChunk(const Bytes& pcm);

// The palette chunk bytes that set every colour literally (6-bit components).
Bytes literalPalette(const std::array<uint8_t, 768>& sixBit);

}  // namespace qovtest

namespace qovtest {

// A movie of 8-bit pictures (width and height multiples of 4) coded through
// the video writer. palettes[i], when present, is frame i's palette: all 256
// colours as 6-bit components (a player shows component v as (v << 2) |
// (v >> 4)).
struct QuintPictures {
  uint32_t width = 0, height = 0;
  bool version4 = true;
  std::vector<Bytes> pictures;
  std::vector<std::optional<std::array<uint8_t, 768>>> palettes;
};
QuintMovie quintorPictureMovie(const QuintPictures& p);

// The 8-bit palette a player shows for 6-bit components.
std::array<uint8_t, 768> quintorShownPalette(const std::array<uint8_t, 768>& sixBit);

// The packets the compressed sound writer makes of the sound file `wav` at
// `level`, one CSFilePut of `perFrame` bytes for each of `frames` frames: the
// sound chunks of a track. A frame the writer had nothing for gets an empty
// packet.
std::vector<Bytes> soundWriterPackets(const std::string& wav, uint32_t level, uint32_t perFrame,
                                      uint32_t frames);

}  // namespace qovtest
