// The few parts of an AV1 stream the decoder element reads itself: the
// configuration record a container carries beside the stream (its fixed
// four bytes and the OBUs after them), and OBU headers. The decoding proper
// is left to the decoding library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qov::gstdec::av1 {

// OBU types that matter here.
constexpr uint8_t kObuSequenceHeader = 1;

// One OBU at the front of a byte range.
struct Obu {
  uint8_t type = 0;
  uint8_t temporalId = 0;  // from the extension header, else 0
  uint8_t spatialId = 0;
  size_t headerSize = 0;   // the header byte(s) and the size field
  size_t payloadSize = 0;  // bytes after the header
  size_t size() const { return headerSize + payloadSize; }
};

// Reads the OBU at the front of `bytes`: its header and, when it has one,
// its size field (an OBU without one runs to the end of `bytes`). Null when
// the header is cut short, the forbidden bit is set, the size field is not a
// well-formed number below 2^32, or the OBU runs past the end.
std::optional<Obu> readObu(std::span<const uint8_t> bytes);

// The configuration record: what the stream's sequence header says, in
// brief, and the OBUs that follow it (normally none, or one sequence header).
struct Config {
  uint8_t profile = 0;
  uint8_t level = 0;
  uint8_t tier = 0;
  uint8_t bitDepth = 8;  // 8, 10 or 12
  bool monochrome = false;
  uint8_t subsamplingX = 0;
  uint8_t subsamplingY = 0;
  std::span<const uint8_t> configObus;  // within the record's bytes
};

// Parses a configuration record. Null when it is shorter than its four
// fixed bytes, its marker or version is not 1, or the OBUs after them are
// not a whole number of well-formed OBUs.
std::optional<Config> parseConfig(std::span<const uint8_t> bytes);

// The sequence header OBU among `obus` (the last, when there are several),
// header included; empty when there is none or the OBUs are malformed.
std::span<const uint8_t> sequenceHeaderObu(std::span<const uint8_t> obus);

}  // namespace qov::gstdec::av1
