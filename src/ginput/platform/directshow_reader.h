// The DirectShow readers: a picture reader (DSFile) and a sound reader
// (DSSFile) over the movie layer, for any file the media framework plays.
// They keep the described records, timing rule and padding; they know
// nothing of GFile or SFile.
//
// Times are in 100-ns units. Frames are 32 bits per pixel (blue, green, red,
// and alpha or unused), stored top row first: `Pitch` is positive and
// `Pixels` is the top row.
//
// Failures during a step throw DSError; the callers' guards take the
// described recovery (repeat the last picture, end the sound).
#pragma once

#include <cstdint>
#include <stdexcept>

namespace qov::dshow {

struct DSGraph;

struct DSError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct DSFile {
  int32_t FrameIndex;  // the frame the next DSFileGet delivers; the caller may set it
  int32_t Width;       // fixed at open
  int32_t Height;      // fixed at open
  int32_t Pitch;       // bytes per row of the frame now held
  int32_t Bits;        // bits per pixel, fixed at open: 32
  int32_t Frames;      // at least 1
  uint32_t RateNum;    // frames per second = RateNum / RateDen
  uint32_t RateDen;
  uint32_t FrameBytes;  // FileSize / Frames
  uint64_t FileSize;    // 0 when the name cannot be opened as a file
  uint32_t HasSound;    // the file has a sound stream
  uint32_t HasAlpha;    // frames carry alpha
  uint8_t* Palette;     // 256 x (blue, green, red, 0); meaningful for 8 bits and fewer
  uint8_t* Pixels;      // the frame now held, top row first; valid until the next call
  DSGraph* Graph;
};

struct DSSFile {
  uint32_t Rate;
  uint32_t Bits;
  uint32_t Channels;
  uint32_t TotalBytes;  // length of the sound; reads are padded with silence up to it
  DSGraph* Graph;
};

// Never throws. Null when the media framework cannot bring the file's video to raw
// frames (or it has none); nothing is reported.
DSFile* DSFileOpen(const char* name);
// Delivers frame FrameIndex and advances it. Throws DSError when the
// pipeline fails; the record then still describes the frame held before.
void DSFileGet(DSFile* f);
void DSFileClose(DSFile* f);

// The held format: the size and layout of the frame now held, which may
// differ from Width and Height after a format change in the stream.
struct HeldFormat {
  int32_t width, height, pitch, bits;
};
HeldFormat DSFileHeldFormat(const DSFile* f);

// Never throws; null when the file has no sound the framework decodes.
DSSFile* DSSFileOpen(const char* name);
// Writes min(bytes, what is left of TotalBytes) bytes to `out`: sound, then
// zero bytes once the stream has ended. Throws DSError when the pipeline
// fails.
uint32_t DSSFileGet(DSSFile* f, uint8_t* out, uint32_t bytes);
// Back to the start; throws DSError when the pipeline does not start again.
void DSSFileReset(DSSFile* f);
void DSSFileClose(DSSFile* f);

// The frame rate a picture reader derives, exposed for the sound input's
// frame-numbered trimming and for tests: an MPEG-1/2 sequence header's
// frame rate code when `sequenceHeader` holds one, else `capsNum`/`capsDen`,
// else 30000/1001.
struct FrameRate {
  uint32_t num, den;
};
FrameRate frameRateFrom(const uint8_t* sequenceHeader, uint32_t headerBytes, uint32_t capsNum,
                        uint32_t capsDen);

// FrameTotal when the stream gives no count: the duration at the rate,
// truncated, with a duration within the 0.5 ms tolerance short of a whole
// frame counting that frame; at least 1.
int32_t framesFromDuration(int64_t duration, uint32_t rateNum, uint32_t rateDen);

// The time a step asks for: the later of frame i's time at the rate and its
// share of the duration, rounded to the unit.
int64_t wantedTime(int64_t index, uint32_t rateNum, uint32_t rateDen, int64_t timingDuration,
                   int32_t frameTotal);

}  // namespace qov::dshow
