// The one interface every kind of sound source fills. A kind is an adapter
// with one table of operations: its step of the open (which fixes the
// source's format, Total and where reading starts), the read of one block of
// source bytes, reset and close. SFileOpen (sfile_open.cpp) tries the kinds
// in their fixed order; the kind that takes the name is installed on the
// handle (SFile::Source), and SFileGet, SFileReset and SFileClose call
// through it.
//
// The codecs and containers the adapters call know nothing of SFile: they
// take bytes or a file and give formats and samples.
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/sfile.h"

namespace qov::sinput {

enum class OpenResult {
  kDeclined,        // not this kind: the search goes on
  kOpened,          // the handle holds the source
  kFailedReported,  // the search ends; the kind has reported why (a movie without sound)
};

// What a kind's open step is given.
struct OpenContext {
  std::string given;  // the name as the caller gave it
  std::string name;   // this step's working name: given, or given + the default extension
  int32_t start = 0;  // time values as SFileOpen takes them
  int32_t end = 0;
  uint32_t track = 0;
  uint32_t raw = 0;  // raw format word; 0 = not raw
  uint64_t rawSkip = 0;
  MessageCallback callback = nullptr;
};

// One block read from a source.
struct BlockRead {
  uint32_t bytes = 0;
  // True when nothing follows these bytes but the rest of the frame they
  // come from (the last frame of a movie): the handle's Remaining becomes
  // the bytes just read and `following`.
  bool last = false;
  // Bytes the frame still holds after these (a frame whose sound is more
  // than the read buffer is handed out over several reads).
  uint64_t following = 0;
};

}  // namespace qov::sinput

// Outside the namespace: the public record forward-declares it at global scope.
struct SFileSource {
  const char* name;  // for diagnostics
  // Default extension of the kind's step, appended to a name that has none.
  const char* defaultExtension;
  // Fixes Kind, TypeName, the Src* format, BufferSize, Total and where reading
  // starts (start and end trimming included); the rest of the open is common.
  qov::sinput::OpenResult (*open)(SFile& s, qov::sinput::OpenContext& ctx);
  // Reads up to `space` source bytes (at least one when space is not 0) to `at`.
  // nullptr for kinds that deliver through `deliver`.
  qov::sinput::BlockRead (*read)(SFile& s, uint8_t* at, uint32_t space);
  // Replaces the sample reader and converter for kinds that play other handles
  // (lists): fills `out` with up to `bytes` delivered bytes.
  uint32_t (*deliver)(SFile& s, uint8_t* out, uint32_t bytes);
  // Moves the source back to where reading starts; nullptr when nothing moves.
  void (*reset)(SFile& s);
  // Releases what the kind holds in the record; nullptr when it holds nothing.
  void (*close)(SFile& s);
  // True when PendingSkip is dropped as the bytes are read (movie tracks and
  // the media framework); WAV and raw files start reading past the skip.
  bool dropsSkipOnRead;
};

namespace qov::sinput {

// The readers in their places of the search (lists are recognised before
// it). The registry (source_registry.cpp) is the one place that names them.
struct SourceChain {
  const SFileSource* wave;  // WAV and headerless PCM
  const SFileSource* quintor;
  const SFileSource* zelk;
  const SFileSource* programFile;  // a movie inside a ".EXE"/".SCR"
  const SFileSource* directShow;   // anything the media framework plays
  const SFileSource* avi;
  const SFileSource* quickTime;
};
const SourceChain& sourceChain();

// A kind whose reader is not built yet: its step declines every name.
extern const SFileSource kPendingSource;

// Start and end trimming. Time values are turned into milliseconds with the
// frame period `period` in 1/100 ms (0: the source has no frame rate, and a
// negative value counts as milliseconds by its magnitude).
uint32_t startMilliseconds(int32_t start, uint32_t period);
uint32_t endMilliseconds(int32_t end, uint32_t period);

// What trimming does to a source of `total` bytes in frames of `frameBytes`
// bytes at `rate` frames per second: `skip` bytes dropped at the start and
// the new total. Nothing changes (skip 0, total as it was) when start and end
// are both 0 or the skip would take the whole sound.
struct SoundTrim {
  uint64_t skip = 0;
  uint64_t total = 0;
};
SoundTrim trimSound(uint64_t total, uint32_t frameBytes, uint32_t rate, uint32_t startMs,
                    uint32_t endMs);

// The same for sources that skip in samples (AVI and QuickTime): `skip` is a
// count of sample frames (F x skip bytes).
SoundTrim trimSamples(uint64_t total, uint32_t frameBytes, uint32_t rate, uint32_t startMs,
                      uint32_t endMs);

// The sound of a movie track: Total from the frame count and the frame
// period in 1/100 ms (the sound of that many frames, low two bits cleared),
// then trimmed by the context's start and end, the skip dropped as the
// frames are read (PendingSkip, InitialSkip). The source format must be set
// first.
void setMovieSoundLength(SFile& s, const OpenContext& ctx, uint32_t frameCount, uint32_t period);

// Sets the source format fields (SrcFrameBytes follows).
void setSourceFormat(SFile& s, uint32_t rate, uint32_t bits, uint32_t channels);

// True for a format the converter handles: 8 or 16 bits, 1 or 2 channels, a
// rate above 0.
bool formatSupported(uint32_t rate, uint32_t bits, uint32_t channels);

// The format a raw format word describes (word / 8 Hz; bit 0 stereo, bit 1
// 16-bit samples; bit 2 is ignored).
struct RawFormat {
  uint32_t rate, bits, channels;
};
RawFormat rawFormat(uint32_t word);

// Sends a message with code 2 when there is a callback.
void reportFailure(MessageCallback callback, const char* text);

}  // namespace qov::sinput
