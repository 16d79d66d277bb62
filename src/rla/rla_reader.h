// Reader of run-length-encoded RLA still images, as written by 3D renderers
// with optional per-pixel render channels: a handle over a file (or bytes in
// memory) that decodes the picture into a caller's 32-bit frame. The frame
// layout and the render-channel panels are described in rla_codec.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rla/rla_codec.h"
#include "util/file_probe.h"

namespace qov::ginput {

constexpr uint32_t kRlaNoRow = 0xFFFFFFFFu;

// An open RLA image: the header's layout (width, height, totalWidth,
// channels, hasMatte) and where its rows are.
struct RlaReader : rla::Layout {
  uint64_t fileSize = 0;
  uint64_t dataStart = 0;  // first byte after the header and the offset table
  uint64_t dataSize = 0;   // bytes from dataStart to the end of the file
  // Per row, top row first: the row's first record, relative to dataStart.
  // kRlaNoRow for a stored offset that points before the data area.
  std::vector<uint32_t> offsets;
  std::unique_ptr<FileProbe> probe;  // the file or bytes read from
};

// Opens an RLA file and checks its header (see rla::parseHeader) and that the
// file holds the whole offset table, which is read at once (4 bytes per row:
// never more than the file has). Returns the reader, or nullptr (nothing
// left open) when the file is missing or not an RLA image this reader takes.
RlaReader* RlaOpen(const char* name);

// The same over bytes in memory, which must outlive the reader.
RlaReader* RlaOpenBytes(std::span<const uint8_t> bytes);
// The same over a file already probed (its first bytes read); the reader
// keeps the probe.
RlaReader* RlaOpenProbe(std::unique_ptr<FileProbe> probe);

enum class RlaResult : uint8_t {
  kDecoded,      // the whole picture was decoded
  kReadFailed,   // the file ended inside the picture, or a read failed
  kOutOfMemory,  // no memory for the decoder's scratch; the frame is untouched
  kNoImage,      // null reader or destination; the frame is untouched
};

// Decodes the whole image into a 32-bit frame (bytes blue, green, red, alpha)
// of totalWidth x height pixels, top row first, rows `pitch` bytes apart
// (negative for a bottom-up buffer whose first row is the top). Every frame
// row is cleared before it is decoded, and only its totalWidth x 4 bytes are
// written. Rows are read from the file as they are decoded, in the order
// their data is stored, so the memory used follows the picture's sides
// (64 KiB, or about 16 bytes per pixel of one panel when that is more, and
// 4 bytes per row), not the size of the file.
//
// Damaged data never leads outside the file: a row whose offset points into
// the header or the table stays cleared, runs beyond the image width are
// dropped, and a record that ends early leaves the rest of its byte plane
// at 0; such a frame still counts as decoded.
//
// Bytes the image calls for but the file does not have (a row offset at or
// past its end, a record running past its end: the file was cut) or a read
// that fails give kReadFailed; the frame then holds every row decoded as far
// as the bytes went.
RlaResult RlaRead(RlaReader* reader, void* dest, int32_t pitch);

// Closes the file and frees the reader. nullptr does nothing.
void RlaClose(RlaReader* reader);

}  // namespace qov::ginput
