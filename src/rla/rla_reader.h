// Reader for run-length-encoded RLA still images, as written by 3D renderers
// with optional per-pixel render channels.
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

#include <cstdint>

#include "qovutil/qovfile.h"

namespace qov::ginput {

// Largest accepted image width and height.
constexpr uint32_t kRlaMaxSide = 4096;
// Data areas above this are refused at open: the whole area is read into
// memory at once.
constexpr uint64_t kRlaMaxDataBytes = uint64_t{256} << 20;

// Render-channel bits (bit i for the i-th letter of "ZEOUNRCBIGTVWM").
constexpr uint32_t kRlaDepth = 1u << 0;
constexpr uint32_t kRlaTexture = 1u << 3;
constexpr uint32_t kRlaNormal = 1u << 4;

// An open RLA file. One block from the library allocator, with the offset
// table right behind the record.
struct RlaReader {
  uint32_t totalWidth;  // frame width: image width x (extra panels + 1)
  uint32_t height;
  uint8_t hasMatte;  // 1 when a matte record follows the colour records
  QOVFile* file;     // open for reading until RlaClose
  uint64_t fileSize;
  uint64_t dataStart;  // first byte after the header and the offset table
  uint64_t dataSize;   // bytes from dataStart to the end of the file
  uint32_t width;      // image width (one panel)
  uint32_t channels;   // render-channel bits
  // Per row, top row first: the row's first record, relative to dataStart.
  // kRlaNoRow for a stored offset that points before the data area.
  uint32_t* offsets;
};

constexpr uint32_t kRlaNoRow = 0xFFFFFFFFu;

// Opens an RLA file and checks its header (3 colour channels of 8 bits, an
// 8-bit matte description, revision 0xFFFE or 0xFFFD, sides of at most 4096,
// a complete offset table, a data area of at most kRlaMaxDataBytes). Returns
// the reader, or nullptr (nothing left open) when the file is missing or not
// an RLA image this reader takes.
RlaReader* RlaOpen(const char* name);

// Decodes the whole image into a 32-bit frame (bytes blue, green, red, alpha)
// of totalWidth x height pixels, top row first, rows `pitch` bytes apart
// (negative for a bottom-up buffer whose first row is the top). Every frame
// row is cleared before it is decoded, and only its totalWidth x 4 bytes are
// written.
//
// Damaged data never leads outside the file's data: a row whose offset lies
// beyond the data area stays cleared; a record is cut at the end of the data;
// runs beyond the image width are dropped; a record that ends early leaves the
// rest of its byte plane at 0. Such a frame still counts as decoded.
//
// Returns false, with the frame untouched, for a null reader or destination,
// or when memory for the data area cannot be had.
bool RlaRead(RlaReader* reader, void* dest, int32_t pitch);

// Closes the file and frees the reader. nullptr does nothing.
void RlaClose(RlaReader* reader);

}  // namespace qov::ginput
