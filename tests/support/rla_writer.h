// Builds RLA image files for tests and fuzz seeds from a plain description:
// size, row order, matte, render channels named in the program text, and the
// per-pixel values of every channel the reader shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

// How the byte planes are run-length coded.
enum class RlaRuns {
  Mixed,    // repeat runs for three or more equal bytes, literals between
  Literal,  // literal runs only
  Repeat,   // repeat runs only (a single byte is a run of one)
};

struct RlaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Window bottom below top (bottom 0, top height - 1): the offset table lists
  // the bottom row first. Otherwise the table starts with the top row.
  bool bottomUp = true;
  int16_t originX = 0;  // window left, and bottom (or top when !bottomUp)
  int16_t originY = 0;
  bool matte = false;
  // Header program text (at most 63 characters). The channel letters after
  // its first '(' choose the render channels that are written.
  std::string program;
  RlaRuns runs = RlaRuns::Mixed;
  // Stores the rows' data in the opposite order of the offset table, so only
  // a reader that follows the table finds them.
  bool reverseRowData = false;

  uint16_t revision = 0xFFFE;
  uint16_t colourChannels = 3;
  uint16_t colourBits = 8;
  uint16_t matteBits = 8;

  // Per-pixel values, top row first, width x height each. Missing values
  // (a shorter vector) are written as 0.
  std::vector<uint8_t> red, green, blue, alpha;
  std::vector<float> depth;      // Z
  std::vector<float> u, v;       // U, first and second value
  std::vector<uint32_t> normal;  // N, the packed 32-bit word
  // Channels the reader steps over get a fixed varied pattern (skipFill).
};

// Byte of plane `plane` of a stepped-over channel `bit` at (x, y).
uint8_t rlaSkipFill(uint32_t bit, uint32_t plane, uint32_t x, uint32_t y);

// Channel bits named by a program text: letters of "ZEOUNRCBIGTVWM" after
// its first '('.
uint32_t rlaChannelBits(const std::string& program);

// A small image with varied colour and matte values and, for the channels the
// program text names, depth, texture and normal values across their ranges.
RlaImage rlaSample(uint32_t width, uint32_t height, const std::string& program, bool matte);

// Run-length codes one byte plane, without the record's count.
std::vector<uint8_t> rlaEncodeRuns(const std::vector<uint8_t>& bytes, RlaRuns runs);

// The whole file. Throws std::invalid_argument for an empty image, a
// program text over 63 characters, or a byte plane whose runs take more than
// the 65535 bytes a record can count.
std::vector<uint8_t> rlaBuild(const RlaImage& image);

// Header size, and where the offset table starts.
constexpr size_t kRlaHeaderBytes = 740;

// Big-endian field helpers for patching built files.
void rlaPut16(std::vector<uint8_t>& file, size_t at, uint16_t value);
void rlaPut32(std::vector<uint8_t>& file, size_t at, uint32_t value);
uint32_t rlaGet32(const std::vector<uint8_t>& file, size_t at);

}  // namespace qovtest
