// Delivery of the frame at hand into OutBuffer: the choice of converter, the
// palette tables of 8-bit output, and the copy of the visible part into the
// window.
//
// 32-bit output converts by the frame's depth (5-5-5, packed 24-bit, 32-bit
// with or without its alpha, palette indexes through SourcePalette). 8-bit
// output has three paths:
//   Direct    an indexed source whose own palette is used as it is: Palette =
//             SourcePalette and, over the whole range without static colours,
//             the indexes are copied unchanged;
//   Remap     other indexed frames: each index goes through RemapTable, the
//             nearest entry of Palette's range for every source colour;
//   Nearest   true-colour frames: each pixel's 18-bit key (6 bits a channel)
//             is matched once against Palette's range and remembered in
//             ColourCache.
// 4-bit frames (two pixels a byte, low nibble first) are unpacked by the
// indexed paths.
//
// Both tables are rebuilt exactly when what they were built from changed:
// each block keeps a copy of its inputs behind the table, so a palette change
// made anywhere (a new source palette, the palette analysis, the caller) is
// seen.
#pragma once

#include <cstdint>

#include "qovutil/gfile.h"

namespace qov::ginput {

// ColourCache entries: one 16-bit word per 18-bit key, 256 + index once the
// key is resolved, 0 before.
constexpr uint32_t kColourCacheEntries = 1u << 18;

// The 20 static colours (red, green, blue) of entries 0-9 and 246-255.
extern const uint8_t kStaticColours[20][3];
// Writes them into their entries of a 768-byte palette.
void writeStaticColours(uint8_t* palette768);

// (a - b)^2 for 6-bit a, b at entry 64 a + b; built on first use.
const uint16_t* squaredDifferences();

// The 18-bit key r6 * 4096 + g6 * 64 + b6 of a 0xAARRGGBB pixel.
inline uint32_t colourKey(uint32_t pixel) {
  return ((pixel >> 6) & 0x3F000u) | ((pixel >> 4) & 0xFC0u) | ((pixel >> 2) & 0x3Fu);
}

// Palette's usable range [first, end): PaletteFirst and PaletteCount cut to
// the 256 entries there are.
struct PaletteRange {
  uint32_t first = 0;
  uint32_t end = 0;
};
PaletteRange paletteRange(const GFile& g);

// The remap rule. For every source index j with colour (R, G, B), each entry
// e of the range scores 256 ((R - r)^2 + (G - g)^2 + (B - b)^2) + |j - e|;
// the visit starts at e = j when j lies in the range (wrapping round inside
// it), else at the range start, the first strictly lower score wins, and a
// score of 0 ends the search. An empty range leaves indexes as they are.
void buildRemapTable(const uint8_t* sourcePalette768, const uint8_t* palette768, PaletteRange range,
                     uint8_t* table256);

// The nearest-colour rule for one key: entries of the range in order, scored
// by the squared differences of the 6-bit channels; the first strictly
// lowest wins and a score of 0 ends the scan. An empty range gives 0.
uint8_t nearestEntry(uint32_t key, const uint8_t* palette768, PaletteRange range);

// True when 8-bit output of the frame at hand takes the source's own palette
// (no palette file, palette mode 0, at most 8 bits, a palette interval of
// 32000 or more). Such frames skip the palette analysis.
bool takesSourcePalette(const GFile& g);

enum class Converter : uint8_t {
  kNone,  // no picture to copy: no frame at hand, or it already is OutBuffer
  kTrue555,
  kTrue24,
  kTrue32,       // alpha cleared
  kTrue32Alpha,  // alpha kept
  kTrueIndexed,
  kDirect,
  kRemap,
  kNearest,
};

// Chooses the converter for the frame at hand and brings the palette state
// up to date for it (Palette, static colours, RemapTable, ColourCache,
// PaletteUpdated when the Direct path changes Palette). False when memory
// for a table runs out.
bool prepareConverter(GFile& g, Converter& converter);

// Allocates OutBuffer when there is none: OutPitch = WindowWidth bytes (4 a
// pixel for 32-bit output), WindowHeight rounded up to a multiple of 4 rows,
// zeroed. False when memory runs out or the size does not fit 32 bits.
bool ensureOutBuffer(GFile& g);

// Writes the visible part of the frame at hand into OutBuffer at (-PadLeft,
// -PadTop). Window pixels outside it keep what they hold.
void copyWindow(GFile& g, Converter converter);

// prepareConverter, ensureOutBuffer and copyWindow in turn. False, after
// "Out of memory" with code 2, when memory runs out.
bool deliverFrame(GFile& g);

}  // namespace qov::ginput
