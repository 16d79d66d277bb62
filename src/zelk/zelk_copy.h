// Converting a Zelk movie's current picture into a caller's 32-bit buffer
// through the YUV conversion, stretched to the movie's delivered size.
#pragma once

#include <cstdint>

namespace qov::zelk {

struct ZelkMovie;

// Copy flags: the low 4 bits choose the output, the rest go on to the
// conversion with the movie's colour bits (grey, red/blue exchange, scaling).
constexpr uint32_t kZelkCopy32 = 3;               // 32-bit pixels, byte 3 zero
constexpr uint32_t kZelkCopy32Alpha = 5;          // byte 3 the alpha plane (as 3 without one)
constexpr uint32_t kZelkCopyFirst = 0x80000000u;  // the first copy after open or reset
constexpr uint32_t kZelkCopySwapAlpha = 0x800;    // luma and alpha planes exchanged

// Converts the current picture into `buffer`: its delivered pixel (0, 0)
// lands on buffer pixel (x, y), rows `pitch` bytes apart (negative: the
// buffer's rows run bottom-up, and row 0 is the last of `height` rows in
// memory). Rows of the picture that fall at or past buffer row `height` are
// not converted; the caller makes sure the buffer is wide enough for the
// delivered width. Nothing happens without plane sets or a buffer, when
// nothing of the picture falls inside the buffer, or for an output type
// other than 3 and 5. Tops the read-ahead up.
void ZelkCopyToBuffer(ZelkMovie* h, void* buffer, int32_t pitch, uint32_t height, uint32_t x,
                      uint32_t y, uint32_t flags);

}  // namespace qov::zelk
