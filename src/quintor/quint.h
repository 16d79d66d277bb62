// The Quintor container: a 104-byte header, a frame size table and a frame
// type table, the packed decoding trees, then the frames. Each frame holds an
// optional palette chunk, a sound chunk for each of up to seven tracks, and
// its video. A Quint handle opens a file (by name, or from an open descriptor
// positioned at the movie, for movies inside program files), keeps one frame
// prepared (palette applied, sound chunks found), decodes its video on
// request and steps from frame to frame, wrapping at the end.
//
// Small movies are read whole at open. Larger ones are read through a ring
// in whole 4096-byte blocks at 4096-byte file offsets, at most 16 KiB at a
// time. Reads are positioned: an open descriptor's own position is left as
// it was. A short read sets the read error: from then on nothing decodes and
// advancing only counts frames.
//
// Threads: a handle is used by one thread at a time. Decoding keeps its
// state in the handle and in the decoding call, so separate handles decode
// on separate threads at the same time.
#pragma once

#include <cstdint>

#include "quintor/quint_codec.h"

namespace qov::compress {
struct ZelkAudioDecoder;
}

namespace qov::quintor {

class QuintDifferential;

constexpr uint32_t kQuintOpenHandle = 0x1000;  // QuintOpen flag: open the descriptor given
constexpr uint32_t kQuintHeaderBytes = 104;
constexpr uint32_t kQuintTracks = 7;
constexpr uint32_t kQuintTrackBit = 0x2000;  // track i is asked for with kQuintTrackBit << i

// Header flags.
constexpr uint32_t kQuintRingFrame = 1;
constexpr uint32_t kQuintInterlaced = 2;
constexpr uint32_t kQuintDoubled = 4;

// Track descriptor bits; bits 0-23 are the sample rate.
constexpr uint32_t kQuintTrackRateMask = 0xFFFFFF;
constexpr uint32_t kQuintZelkVariant = 1u << 26;
constexpr uint32_t kQuintZelk = 1u << 27;
constexpr uint32_t kQuintStereo = 1u << 28;
constexpr uint32_t kQuint16Bit = 1u << 29;
constexpr uint32_t kQuintCompressed = 1u << 31;

// How far a track's sound of the prepared frame has been handed out: a
// frame's sound may take several calls.
struct QuintSoundCursor {
  enum Coding : uint8_t { kUnread, kPcm, kDifferential, kTransform, kDone };
  Coding coding;
  const uint8_t* next;  // PCM: the next byte; transform: the next block
  const uint8_t* end;   // the chunk's end
  uint32_t left;        // PCM: bytes left; transform: decoded bytes not yet reached
};

struct Quint {
  // What callers read.
  uint32_t Signature;  // "QNT2" or "QNT4" as a little-endian word
  uint32_t Width;
  uint32_t Height;  // as delivered: twice the stored height for interlaced or doubled rows
  uint32_t FrameCount;
  int32_t FrameRate;  // > 0 ms a frame; < 0 minus the period in 10 us units; 0 none
  uint32_t HeaderFlags;
  uint32_t TrackDescriptors[kQuintTracks];  // 0 = no such track
  uint32_t PaletteChanged;  // 1 when the prepared frame brought a palette not yet delivered
  uint8_t Palette[768];     // red, green, blue
  uint32_t CurrentFrame;
  uint32_t CurrentFrameSize;
  uint32_t ReadError;  // nonzero once a read came back short; stays set

  // The header's other fields.
  uint32_t StoredHeight;
  uint32_t TrackValues[kQuintTracks];  // not interpreted
  uint32_t TreeDataSize;
  uint32_t TreeSizes[4];  // map, colour, full, type
  uint32_t FramePeriod;   // 10 us units; 0 without a rate
  bool Version4;
  QuintRows Rows;

  // Internal state.
  int Fd;            // -1 once every byte is in memory (or after close)
  bool OwnsFd;       // opened by name
  uint32_t Entries;  // table entries: FrameCount, plus one with a ring frame
  uint32_t* Sizes;   // frame size table as stored
  uint8_t* Types;    // frame type table
  QuintTrees* Trees;
  uint64_t MovieStart;  // file offset of the header
  uint64_t FirstFrame;  // file offset of frame 0
  uint64_t FileEnd;     // file size when opened
  uint64_t FilePos;     // where the next read from the file starts
  bool MemoryMode;
  uint8_t* FrameBuffer;      // memory mode: every frame; ring mode: the prepared one
  uint64_t FrameBufferSize;  // usable bytes (8 spare bytes follow)
  uint64_t HeldBytes;        // memory mode: frame bytes the file gave
  uint64_t FramePos;         // offset of the prepared frame in FrameBuffer
  uint8_t* Ring;
  uint32_t RingSize;
  uint32_t RingRead, RingCount;  // read position and bytes held (they start at the ring's start)
  uint64_t LogicalPos;           // file offset of the next byte the ring delivers
  const uint8_t* PaletteChunk;   // in the prepared frame; nullptr when absent
  const uint8_t* SoundChunks[kQuintTracks];
  uint32_t SoundChunkBytes[kQuintTracks];  // chunk lengths, cut to the frame
  const uint8_t* Video;
  const uint8_t* FrameEnd;
  int64_t LastPaletteFrame;  // frame whose palette was last delivered; -1 none
  QuintTarget Target;
  compress::ZelkAudioDecoder* ZelkDecoders[kQuintTracks];
  QuintDifferential* Differentials[kQuintTracks];  // made on first use
  QuintSoundCursor SoundCursors[kQuintTracks];     // cleared when a frame is prepared
};

// Opens a Quintor movie: by name, or with kQuintOpenHandle from `fd` (a
// descriptor positioned at the movie's first byte; it stays the caller's).
// ringSize: ring bytes wanted (0: the smallest). Frame 0 is prepared. Returns
// nullptr when the file cannot be opened or is not a Quintor movie, its tables
// or trees are broken or pass the file's end, or memory runs out.
Quint* QuintOpen(const char* name, uint32_t flags, uint32_t ringSize, int fd = -1);

// Releases the handle; closes the file when the open opened it. nullptr is
// allowed.
void QuintClose(Quint* q);

// Where later frames' video goes; a null buffer removes the target. flags are
// not used.
void QuintSetTarget(Quint* q, uint32_t left, uint32_t top, uint32_t pitch, uint32_t height,
                    uint8_t* buffer, uint32_t flags);

// Decodes the prepared frame's video into the target.
void QuintDecodeFrame(Quint* q);

// Prepares the next frame (after the last: the ring frame, or frame 0).
void QuintNextFrame(Quint* q);

// Returns to frame 0 and prepares it.
void QuintRewind(Quint* q);

// Delivers the sound of the track whose bit (kQuintTrackBit << i; the lowest
// one set counts) is given, for the prepared frame, from its start into dest
// with room for `room` bytes. Returns the bytes delivered: 0 without a chunk,
// for a set read error or a track bit not given. A Zelk audio chunk delivers
// whole blocks until they reach its decoded count; blocks that would not fit
// the room wait for the next call.
uint32_t QuintGetTrackData(Quint* q, uint32_t trackBit, uint8_t* dest, uint32_t room);

// Goes on with the prepared frame's sound of the track where the calls
// before it stopped (from its start when none has been made on this frame).
uint32_t QuintGetMoreTrackData(Quint* q, uint32_t trackBit, uint8_t* dest, uint32_t room);

// The bytes of the prepared frame's sound that the track has still to
// deliver: exact for PCM and the differential code; for Zelk audio the whole
// blocks up to the decoded count (the data may end sooner). 0 on a read
// error.
uint64_t QuintTrackDataLeft(Quint* q, uint32_t trackBit);

}  // namespace qov::quintor
