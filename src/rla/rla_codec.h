// RLA still images at the byte level: the header, the run-length records and
// the assembly of a frame row from them. Nothing here knows where the bytes
// come from; rla_reader.cpp feeds it from a file or from memory.
//
// File layout (big-endian): a 740-byte header, one 32-bit file offset per row,
// then the data area to the end of the file. A row is a sequence of records,
// one per byte plane: red, green, blue, matte (when present), then the byte
// planes of each render channel in bit order, most significant byte first.
// A record is a 16-bit count n and n bytes of runs: a signed byte c, then
// -c literal bytes when c < 0, else one byte repeated c + 1 times.
//
// The colour image (with its matte in the alpha byte) fills panel 0 of the
// frame. Depth, texture-coordinate and normal channels, when the file has
// them, are shown as extra panels of the same width placed to the right of
// it, so a frame is (panels + 1) x image width pixels wide:
//   depth (Z)        alpha of panel 1
//   texture (U)      alpha of panels 1 and 2 (second and first value), or of
//                    panels 2 and 3 when there is a depth channel as well
//   normals (N)      blue byte of panels 1, 2 and 3 (one component each)
// Every other render channel is stepped over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qov::rla {

constexpr size_t kHeaderBytes = 740;

// Render-channel bits (bit i for the i-th letter of "ZEOUNRCBIGTVWM").
constexpr uint32_t kDepth = 1u << 0;
constexpr uint32_t kTexture = 1u << 3;
constexpr uint32_t kNormal = 1u << 4;

// What the header says about the picture. Sides are the extents of the
// signed 16-bit window edges, 1 to 65536, so totalWidth (at most 4 x 65536)
// and a frame row of totalWidth x 4 bytes fit 32 bits.
struct Layout {
  uint32_t width = 0;       // image width (one panel)
  uint32_t height = 0;      // rows
  uint32_t totalWidth = 0;  // frame width: width x (extra panels + 1)
  uint32_t channels = 0;    // render-channel bits
  bool hasMatte = false;    // a matte record follows the colour records
  bool bottomUp = false;    // the offset table lists the bottom row first
};

// Checks and reads a header: 3 colour channels of 8 bits, an 8-bit matte
// description, revision 0xFFFE or 0xFFFD. nullopt for fewer than
// kHeaderBytes bytes or a header this reader does not take.
std::optional<Layout> parseHeader(std::span<const uint8_t> header);

// The file offset where the data area starts: after the header and the
// offset table.
inline uint64_t dataStart(const Layout& l) {
  return kHeaderBytes + uint64_t{4} * l.height;
}

// The most bytes of one record's runs that can reach the picture: every run
// gives at least one pixel for at most two bytes, so a record's first
// 2 x width bytes decode exactly as the whole record does.
inline size_t recordBytesUsed(const Layout& l) {
  return size_t{2} * l.width;
}

// Where decodeRow takes its records from.
class RecordSource {
 public:
  // Steps over the next record of the row and returns its first run bytes,
  // at most `want` of them (0: the record is stepped over unread). Fewer
  // when the record is shorter, or when its bytes are missing (the source
  // notes that for its caller).
  virtual std::span<const uint8_t> next(size_t want) = 0;

 protected:
  ~RecordSource() = default;
};

// Scratch bytes decodeRow needs: the byte planes of one render channel.
size_t rowScratchBytes(const Layout& l);

// Decodes one row's records into `out`: totalWidth pixels of 4 bytes (blue,
// green, red, alpha), cleared by the caller. Bytes a record does not cover
// stay 0; run bytes beyond the width are dropped.
void decodeRow(const Layout& l, RecordSource& records, uint8_t* out, uint8_t* scratch);

}  // namespace qov::rla
