// FLC encoders of the writer. Each builds one subchunk's data (without its
// 6-byte header) into `out` and returns its size, or 0 when the data would
// need more than `capacity` bytes, so that a caller can stop as soon as an
// encoding no longer pays. Frames are width x height bytes without padding.
#pragma once

#include <cstdint>

#include "qovutil/flic.h"

namespace qov::flic {

// Colour packets (256-level) for the entries of `palette` that differ from
// `previous`, or for all 256 entries when `all`. Writes at most
// kMaxColourBytes: a packet count, at most 128 packets (they are separated by
// unchanged entries) of 2 header bytes, at most 256 entries of 3 bytes.
uint32_t encodeColours(const uint8_t* palette, const uint8_t* previous, bool all, uint8_t* out);
constexpr uint32_t kMaxColourBytes = 2 + 128 * 2 + 256 * 3;

// A whole frame run-length coded, row by row.
uint32_t encodeByteRun(const uint8_t* frame, uint32_t width, uint32_t height, uint8_t* out,
                       uint32_t capacity);

// The delta from `previous` to `frame` on pixel pairs; width must be even.
// The frames must differ.
uint32_t encodeWordDelta(const uint8_t* frame, const uint8_t* previous, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t capacity);

// The delta from `previous` to `frame` on bytes, over the rows from the first
// to the last changed one. The frames must differ; width at most 65535 and
// height at most 0x8000.
uint32_t encodeByteDelta(const uint8_t* frame, const uint8_t* previous, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t capacity);

// How the close of a writer ended.
struct CloseResult {
  uint64_t onDisk = 0;    // the file's size as the system has it after the close
  bool complete = false;  // every frame, the loop frame, the header, the commit to disk and the
                          // close succeeded
};

// Does what QOVOFlicClose does (loop frame, header, then the file is put on
// disk and closed, and the handle freed) and tells whether the file came out
// complete. A NULL handle gives {0, false}.
CloseResult closeWriter(QOVOFlic* flic);

}  // namespace qov::flic
