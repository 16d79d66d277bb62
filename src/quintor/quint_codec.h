// Quintor codec pieces that know no container: the four decoding trees, the
// palette chunk, a frame's video, and the differential sound code. The
// container (quint.h) cuts a file into these pieces and hands them here.
//
// Every coded piece is a little-endian bit stream, bit 0 of each byte first;
// an n-bit field has its first bit lowest. Readers are given the end of the
// bytes they may read: bits past it read as zeros, and nothing outside
// [data, end) is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qov::quintor {

// The map, colour, full and type trees unpacked from a file's tree data, with
// their lookup tables and recent slots. Opaque to the container.
struct QuintTrees;

// Unpacks the tree data (four value-tree records, each after a presence bit).
// reserved: the header's node byte counts of the map, colour, full and type
// trees, in that order; a tree must fit its count with 12 bytes to spare for
// its recent slots. Returns nullptr when a record runs past the data, a tree
// does not fit its reserved count, or memory runs out.
QuintTrees* QuintUnpackTrees(const uint8_t* data, const uint8_t* end, const uint32_t reserved[4]);

// Releases what QuintUnpackTrees made; nullptr is allowed.
void QuintFreeTrees(QuintTrees* trees);

// Applies a palette chunk (the bytes after its length byte, up to end) to a
// palette of 256 red, green, blue triples. Parsing stops when 256 colours are
// defined; bytes past end read as 0, and nothing outside the palette or its
// old copy is read or written.
void QuintApplyPalette(uint8_t palette[768], const uint8_t* chunk, const uint8_t* end);

// Where decoded rows land: normal (row y to row y), interlaced (row 2y; the
// rows between are left alone), doubled (rows 2y and 2y + 1).
enum class QuintRows { Normal, Interlaced, Doubled };

struct QuintTarget {
  uint8_t* buffer;  // 8-bit palette indices; nullptr: nothing is decoded
  uint32_t left, top;
  uint32_t pitch;   // bytes from one row to the next
  uint32_t height;  // rows the buffer holds; rows at or past it are not written
};

// Decodes one frame's video data [data, end) into the target, against the
// picture the target holds. width and storedHeight are the header's; the grid
// is width / 4 by storedHeight / 4 blocks. version4: full blocks have modes.
// A frame that uses an absent tree, or whose data ends early, decodes to some
// picture without reading or writing outside its buffers. The trees are
// only read (the recent values start afresh in every call), so one set of
// trees may serve several calls at once.
void QuintDecodeVideo(const QuintTrees* trees, const uint8_t* data, const uint8_t* end,
                      uint32_t width, uint32_t storedHeight, bool version4, QuintRows rows,
                      const QuintTarget& target);

// Decodes a differential sound chunk's coded data [data, end) (the bytes after
// the decoded count D) into dest, which has room for `room` bytes. Writes at
// most min(D, room) bytes; returns the bytes written (D for a well-formed
// chunk, 0 when its samples bit is 0).
uint32_t QuintDecodeDifferential(const uint8_t* data, const uint8_t* end, uint32_t decoded,
                                 uint8_t* dest, uint32_t room);

}  // namespace qov::quintor
