// The Zelk reading layer: one open file and a ring buffer that reads ahead in
// 16384-byte blocks. Offsets are counted from the movie's first byte (the
// base: 0 by name, the descriptor's position by descriptor). The ring holds
// the movie bytes from the logical position (the next byte a frame read
// delivers) up to the file position, so held = file position - logical
// position. Reads are positioned: a caller's descriptor keeps its own
// position. A short read sets the error, which stays set; frame reads then
// deliver nothing.
#pragma once

#include <cstdint>

namespace qov::zelk {

constexpr uint32_t kZelkFillStep = 16384;
constexpr uint64_t kZelkCurrentPosition = UINT64_MAX;  // readRaw at the file position

struct ZelkIo {
  int File = -1;
  bool CallersFile = false;
  uint64_t Base = 0;
  uint64_t FileBytes = 0;  // bytes the file holds from the base when opened
  uint64_t MovieSize = 0;  // header size field + 8, at most FileBytes; set with the ring
  uint64_t FilePos = 0;
  uint64_t LogicalPos = 0;
  uint8_t* Ring = nullptr;
  uint32_t RingSize = 0;  // usable bytes, a multiple of 16384 (0: no ring)
  uint32_t ReadAt = 0;    // ring offsets of the read and write pointers
  uint32_t WriteAt = 0;
  uint32_t Held = 0;  // the ring's free room is RingSize - Held
  uint32_t Error = 0;
  // Statistics: reads of the file and their bytes.
  uint64_t FileReads = 0;
  uint64_t BytesRead = 0;
};

// Opens `name` for reading; false when it cannot be opened or is not a
// regular file.
bool zelkIoOpenName(ZelkIo& io, const char* name);
// Takes the caller's descriptor, its position as the base; false when it is
// not a regular file or its position cannot be read.
bool zelkIoOpenFd(ZelkIo& io, int fd);

// Reads `size` bytes at `offset` (or at the file position) straight into
// dest; both positions end after them. Returns the bytes read.
uint32_t zelkIoReadRaw(ZelkIo& io, uint64_t offset, uint8_t* dest, uint32_t size);

// Delivers `size` movie bytes from `offset`: from the ring where it holds
// them, the rest straight from the file. Returns the bytes delivered (0 with
// the error set).
uint32_t zelkIoReadFrame(ZelkIo& io, uint64_t offset, uint8_t* dest, uint32_t size);

// The ring size for a wanted read-ahead: rounded up to a multiple of 16384.
uint64_t zelkIoRingSizeFor(uint64_t wanted);

// Uses `buffer` (size rounded down to a multiple of 16384) as the ring; null
// or 0 means no ring. `movieSize` (cut to FileBytes) bounds the read-ahead.
void zelkIoSetRing(ZelkIo& io, uint8_t* buffer, uint64_t size, uint64_t movieSize);

// Reads one 16384-byte block into the ring when it has room, no error is set
// and a whole block of the movie remains after the file position. Returns
// the bytes read, 0 when nothing was read.
uint32_t zelkIoFillStep(ZelkIo& io);

// Fills the ring as far as fill steps would until one reads nothing, with
// as few reads as the ring's layout allows.
void zelkIoFill(ZelkIo& io);

// min(ring size, movie bytes after the logical position): the most the ring
// can usefully hold.
uint32_t zelkIoReadable(const ZelkIo& io);

// Closes the file unless it is the caller's.
void zelkIoClose(ZelkIo& io);

}  // namespace qov::zelk
