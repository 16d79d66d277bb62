// The Zelk container: a 44-byte header, two track tables and the track
// identifiers, a frame index whose entries carry the key-frame bit in bit 0,
// then the frames. Each frame holds one sound packet per track (a u32 length
// L, then L bytes: a u32 decoded byte count and the coded sound) followed by
// the frame's video data. A ZelkMovie handle opens a file (by name, or from an
// open descriptor positioned at the movie's first byte, for movies inside
// program files), keeps one frame loaded, decodes its video on request into
// one of its plane sets, steps and seeks from frame to frame, wrapping at the
// end, and delivers each track's sound through the Zelk audio decoder.
//
// The file is read through the reading layer of zelk_io.h: a ring that reads
// ahead in 16384-byte steps, topped up by one step per decode. A movie whose
// read-ahead reaches nine tenths of its size is read whole at open (memory
// mode) and its file reading closed.
//
// Bad frames: a frame whose index offsets do not increase, run before frame
// 1 or past the movie's size, or exceed the largest frame size, or whose sound
// packets run past the frame's end, is not read; FrameError is set while it
// is loaded, ZelkDecodeFrame returns 1 and its sound tracks deliver nothing.
// A short read of the file sets ReadError for good. A frame whose video is
// damaged (zelk_video.h) is decoded as far as it goes and ZelkDecodeFrame
// returns 1 for it; its sound is delivered as usual.
//
// Threads: a handle is used by one thread at a time; separate handles may be
// used on separate threads. The open's error text is process-wide.
#pragma once

#include <cstdint>

#include "zelk/zelk_io.h"

namespace qov::compress {
struct ZelkAudioDecoder;
}

namespace qov::zelk {

struct ZelkStageClock;

constexpr uint32_t kZelkHeaderBytes = 44;

// Open flags (those this system passes).
constexpr uint32_t kZelkNoTracksAtOpen = 0x4000;      // always passed
constexpr uint32_t kZelkAlpha = 0x100000;             // decode the alpha plane when there is one
constexpr uint32_t kZelkOpenHandle = 0x800000;        // the source is a descriptor
constexpr uint32_t kZelkNoFillAtOpen = 0x200000;      // do not fill the ring at open
constexpr uint32_t kZelkNoReadingThread = 0x8000000;  // always passed
// What the graphics and sound inputs pass, by name and by descriptor.
constexpr uint32_t kZelkGraphicsByName = 0x8104000;
constexpr uint32_t kZelkGraphicsByHandle = 0x8B04000;
constexpr uint32_t kZelkSoundByName = 0x8004000;
constexpr uint32_t kZelkSoundByHandle = 0x8A04000;

// The plain kernels instead of the fast ones (the same pixels), as the
// colour conversion's plain-converter flag: an open flag kept in the handle.
constexpr uint32_t kZelkPlainKernels = 0x40000;
// The sound input's opens add this: they never decode pictures, so the
// movie gets no planes (a small file may declare a picture of hundreds of
// megabytes) and its video decoding is off from the start.
constexpr uint32_t kZelkSoundOnly = 0x2000000;

// Header flags, and the same bits in the handle's flags.
constexpr uint32_t kZelkHeaderAlpha = 0x100000;  // the frames carry an alpha plane
constexpr uint32_t kZelkGrey = 0x20000;          // no chroma planes
constexpr uint32_t kZelkScaleShift = 28;
constexpr uint32_t kZelkScaleMask = 0x70000000;  // scaling mode 0-7

// Version bits in the handle's flags: "f" and "g" set both, "h" the second.
constexpr uint32_t kZelkSwapRedBlue = 0x10000;  // reaches the colour conversion
constexpr uint32_t kZelkOldLayout = 0x8000;     // video data layout of f, g and h
// Set in the handle's flags when every frame is in memory.
constexpr uint32_t kZelkMemoryMode = 0x1000000;

// Track table B.
constexpr uint32_t kZelkTrackRateMask = 0xFFFF;
constexpr uint32_t kZelkTrackVariant = 1u << 28;
constexpr uint32_t kZelkTrackStereo = 1u << 29;
constexpr uint32_t kZelkTrack16Bit = 1u << 30;
constexpr uint32_t kZelkTrackBit31 = 1u << 31;

// A frame's sound of one track larger than this (a minute at the highest
// rate) is taken for a broken table: such a track is not opened.
constexpr uint32_t kZelkMaxFrameSound = 16u << 20;

// One plane of a set: whether it exists, its first byte (row 0) and its pitch.
struct ZelkPlane {
  uint32_t present;
  uint8_t* address;
  uint32_t pitch;
};

// The planes of one picture, in the order the colour conversion reads them:
// as 32-bit words the set would be {present, address, pitch} four times, so
// the luma plane and its pitch are words 1 and 2, the red-driving chroma
// plane and its pitch words 4 and 5, the blue-driving one words 7 and 8, and
// the alpha plane word 10 (its pitch is the luma pitch).
enum ZelkPlaneKind : uint32_t { kZelkY = 0, kZelkCr = 1, kZelkCb = 2, kZelkA = 3 };
struct ZelkPlaneSet {
  ZelkPlane planes[4];  // Y, first chroma (red-driving), second chroma, alpha
};

// The plane descriptor. The planes are allocated zeroed, except the chroma
// planes, which start at 128, so that a picture never decoded converts to
// black. With two sets the decoder writes the set other than the current
// one and reads the current one as the previous picture.
struct ZelkFrameBuffers {
  uint32_t SetCount;     // 1 when every frame is a key frame, else 2
  uint32_t YPitch;       // decoded width rounded up to a multiple of 8
  uint32_t YRows;        // decoded height rounded up to a multiple of 8
  uint32_t ChromaPitch;  // (decoded width + 1) / 2 rounded up to a multiple of 8
  uint32_t ChromaRows;   // (decoded height + 1) / 2 rounded up to a multiple of 8
  uint32_t CurrentSet;   // the set holding the current picture
  ZelkPlaneSet Sets[2];
};

struct ZelkMovie {
  // What callers read.
  uint32_t Width;   // as delivered, after the scaling mode
  uint32_t Height;  // as delivered
  uint32_t FrameCount;
  uint32_t CurrentFrame;   // the loaded frame, from 1
  uint32_t PreviousFrame;  // the loaded frame before the last load
  uint32_t RateNumerator;  // frames per second = numerator / denominator
  uint32_t RateDenominator;
  uint32_t ReadError;  // nonzero once a file read came back short; stays set
  uint32_t Flags;      // open flags as modified by the open (see above)
  uint32_t HeaderFlags;
  uint32_t Size;  // the header's size field: the movie's bytes minus 8
  uint32_t CurrentFrameSize;
  uint32_t TrackCount;
  uint32_t* TrackTableA;  // largest decoded bytes (16-bit samples) of one frame's packet
  uint32_t* TrackTableB;  // rate and coding
  uint32_t* TrackIds;
  ZelkFrameBuffers* FrameBuffers;
  uint32_t VideoDecodingOn;  // 1 after open; 0 skips all video work

  // Set while the loaded frame could not be read (see above).
  uint32_t FrameError;

  // The header's other fields.
  uint32_t DecodedWidth;
  uint32_t DecodedHeight;
  uint32_t LargestFrame;
  uint32_t IndexLength;      // the index holds IndexLength + 1 entries
  uint32_t FramesPerSecond;  // rounded, at least 1
  uint32_t ReadAheadSize;    // the most frame bytes in one second of frames

  // Internal state.
  uint32_t* Index;  // IndexLength + 1 entries as stored
  bool AllKeyFrames;
  uint8_t* FrameData;    // ring mode: the loaded frame (LargestFrame bytes, then zeros)
  uint8_t* Memory;       // memory mode: every frame from frame 1's offset
  uint64_t MemoryBytes;  // bytes of Memory the file gave
  const uint8_t* Frame;  // the loaded frame's bytes (CurrentFrameSize of them)
  const uint8_t* Video;  // the loaded frame's video data, after its sound packets
  uint32_t VideoBytes;
  uint64_t FrameDataBytes;  // what FrameData holds
  uint32_t LastDecoded;     // the frame last decoded, 0 for none
  uint32_t Seeks;           // loads other than of the next frame, so tracks restart their sound
  uint8_t* VideoScratch;    // the video decoder's buffers
  ZelkIo Io;

  // Statistics; no caller reads them.
  uint64_t FramesDecoded;
  // Null unless a caller times the decoding and conversion stages with it
  // (zelk_stage_clock.h); it stays the caller's.
  ZelkStageClock* StageClock;
};

// A sound track opened on a movie.
struct ZelkTrack {
  uint32_t Rate;
  uint32_t Bits;          // 16 or 8
  uint32_t Channels;      // 1 or 2
  uint32_t LargestBytes;  // most bytes one frame's sound delivers
  ZelkMovie* Movie;
  compress::ZelkAudioDecoder* Decoder;
  uint32_t Index;
  uint32_t Variant;    // passed to the audio decoder
  uint32_t Seeks;      // the movie's Seeks when this track last delivered
  uint32_t LastFrame;  // the frame this track last delivered
};

// Opens a Zelk movie: by name, or with kZelkOpenHandle from `fd`, a
// descriptor positioned at the movie's first byte (it stays the caller's and
// is never closed here; `name` is then not used). On success frame 1 is
// loaded, not decoded. Returns nullptr when the file cannot be opened, is
// not a Zelk movie, its tables or index cannot be read or are shorter than
// the frame count, a side of its picture is 0, the picture (as decoded, in
// whole blocks, or as delivered) is past the library's picture limit, or memory
// runs out, having recorded why (ZelkErrorText).
ZelkMovie* ZelkOpen(const char* name, uint32_t flags, int fd = -1);

// Closes the file reading (a caller's descriptor stays open) and frees the
// handle and everything it owns. nullptr is allowed.
void ZelkClose(ZelkMovie* h);

// Decodes the loaded frame's video into the plane set that becomes current,
// once per loaded frame; with video decoding off only the sound packets are
// walked. Returns 1 when the read error is set, the frame could not be read
// (FrameError) or its video is damaged (a plane's bits ran out or its data
// was invalid; the set is current all the same), else 0.
uint32_t ZelkDecodeFrame(ZelkMovie* h);

// Loads the next frame, or frame 1 after the last.
void ZelkNextFrame(ZelkMovie* h);

// Makes `frame` (clamped to 1 .. FrameCount; 0 means 1) the loaded frame.
// With flags bit 0 set and bit 1 clear it only loads it. Otherwise it decodes
// from the nearest key frame at or before it (or from the current frame when
// that lies between) up to the frame before it, then loads it.
void ZelkGoto(ZelkMovie* h, uint32_t frame, uint32_t flags);

// One read-ahead step when the ring runs low: the decode and the copy to a
// caller's buffer call it between frames.
void ZelkTopUp(ZelkMovie* h);

// Opens sound track `index` (from 0). nullptr for an index at or above the
// track count, a track whose table B has neither bit 31 nor bit 28 set, a
// rate of 0, a table A above kZelkMaxFrameSound, or when the audio decoder
// cannot be opened.
ZelkTrack* ZelkOpenTrack(ZelkMovie* h, uint32_t index);

// Delivers the loaded frame's sound of the track into `dest`, which has room
// for LargestBytes; 8-bit tracks are delivered as unsigned 8-bit samples.
// Returns the bytes written: 0 for an absent or empty packet, a frame that
// could not be read or a set read error. Never more than LargestBytes.
uint32_t ZelkGetTrackData(ZelkTrack* t, uint8_t* dest);

// Frees the track and its audio decoder. nullptr is allowed.
void ZelkCloseTrack(ZelkTrack* t);

// Why the last ZelkOpen in this process failed ("" before any failure).
const char* ZelkErrorText();

}  // namespace qov::zelk
