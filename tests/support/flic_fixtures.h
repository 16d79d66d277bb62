// FLIC fixtures: hand-made FLI/FLC byte streams built from a plain
// description (so tests can state exactly which chunks a file holds, and
// damage them), a walker that lists the chunks of a file, the whole
// animation as our reader decodes it, and the same through GStreamer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qovtest {

// Little-endian byte sequence builder for chunk data.
class FlicBytes {
 public:
  FlicBytes& u8(uint32_t v);
  FlicBytes& u16(uint32_t v);
  FlicBytes& u32(uint32_t v);
  FlicBytes& bytes(const std::vector<uint8_t>& v);
  FlicBytes& fill(size_t n, uint8_t v);
  const std::vector<uint8_t>& data() const { return data_; }
  operator std::vector<uint8_t>() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

struct FlicChunk {
  uint16_t type = 0;
  std::vector<uint8_t> data;
  // Stored size field; by default 6 + data size.
  std::optional<uint32_t> size;
};

struct FlicFrame {
  std::vector<FlicChunk> chunks;
  std::optional<uint32_t> size;   // stored frame size; by default the real one
  std::optional<uint16_t> count;  // stored subchunk count; by default the real one
};

inline FlicChunk flicChunk(uint16_t type, std::vector<uint8_t> data) {
  return FlicChunk{type, std::move(data), std::nullopt};
}
inline FlicFrame flicFrame(std::vector<FlicChunk> chunks) {
  return FlicFrame{std::move(chunks), std::nullopt, std::nullopt};
}

constexpr uint16_t kFliMagic = 0xAF11;
constexpr uint16_t kFlcMagic = 0xAF12;

struct FlicFile {
  uint16_t magic = kFlcMagic;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 8;
  uint32_t speed = 70;
  int32_t precisePeriod = 0;
  std::optional<uint16_t> frameCount;  // by default the number of frames given
  // Bytes of zeros between the header and the first frame (FLC: the header's
  // first-frame offset points past them).
  uint32_t gap = 0;
  std::vector<FlicFrame> frames;
};

std::vector<uint8_t> buildFlic(const FlicFile& file);

// Files other writers make, with a quirk the reader takes in stride: one FLC
// frame of 256 colours and a raw picture of width x height, whose pixels and
// palette the reader is to deliver.
struct FlicQuirk {
  const char* name;  // also the corpus file name
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
};
// The raw picture subchunk declares 3 bytes fewer than the picture, which the
// frame chunk holds whole.
FlicQuirk shortRawChunkFlic();
// The frame chunk declares one byte more than the file holds.
FlicQuirk longLastFrameFlic();

// Frames and subchunks of a FLIC file as stored: per frame chunk its stored
// size and the types of its subchunks. Frames are listed from the header's
// first-frame offset until the bytes run out.
struct StoredFrame {
  uint32_t size = 0;
  std::vector<uint16_t> types;
  std::vector<uint32_t> chunkSizes;
  uint64_t offset = 0;
};
std::vector<StoredFrame> listFlicFrames(const std::vector<uint8_t>& file);

// A frame as our reader delivers it: the visible pixels (width x height, no
// padding), the palette, the GetNext result.
struct DecodedFlicFrame {
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
  uint32_t result = 0;
};

// Opens `path` with QOVFlicOpen and reads `count` frames (the frame count
// when nullopt). Returns nothing when the file does not open.
std::optional<std::vector<DecodedFlicFrame>> readFlicFrames(
    const std::string& path, std::optional<uint32_t> count = std::nullopt);

// Palette indexes to packed RGB, 3 bytes per pixel, width x height.
std::vector<uint8_t> flicToRgb(const std::vector<uint8_t>& pixels, const uint8_t* palette);

// Decodes an FLC with GStreamer's flxdec into RGB frames of width x height x
// 3 bytes (row stride removed). Returns false with `error` set when the
// pipeline fails or its output is not a whole number of frames.
bool gstDecodeFlic(const std::string& path, uint32_t width, uint32_t height,
                   std::vector<std::vector<uint8_t>>& frames, std::string& error);

// Test pictures: a smooth pattern that moves with `phase`, and noise.
std::vector<uint8_t> patternFrame(uint32_t width, uint32_t height, uint32_t phase);
std::vector<uint8_t> noiseFrame(uint32_t width, uint32_t height, uint32_t seed);
// A palette whose entries all differ, shifted by `seed`.
std::array<uint8_t, 768> testPalette(uint32_t seed);

}  // namespace qovtest
