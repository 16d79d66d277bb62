// Reading one source frame into the frame at hand, by source kind: still
// images (with their alpha plane when it is kept), RLA images, raw frame
// files, the placeholder frame of sound-only files, and the places where the
// movie readers and lists read theirs. The first read after open or reset
// passes the frames before the range.
//
// Decoder calls run guarded: whatever they throw is caught, the first fault
// at each place in the process sends that place's warning (code 4), and the
// read recovers as the place prescribes (for the movie and still readers, by
// showing the previous picture again), followed by "Crash while reading
// input file..." (code 0).
#pragma once

#include <cstdint>

#include "ginput/gfile_stages.h"
#include "qovutil/gfile.h"

namespace qov::ginput {

// Reads the next source frame, runs the processing stages on it when it is a
// new picture, counts it (FramesRead, AtEnd) and returns the changed byte:
// nonzero when the source palette changed.
uint8_t readSourceFrame(GFile& g, const FrameSettings& settings);

// Paces source frames for one output frame (OutFramesRead): reads the first
// frame on the first call, then every frame up to the one whose time has
// come, so source frames are dropped when the output rate is the lower one
// and shown again when it is the higher one. Returns the largest changed byte.
uint8_t paceSourceFrames(GFile& g, const FrameSettings& settings);

// What one read step gives.
struct ReadOutcome {
  uint8_t changed = 0;      // the source palette changed
  bool newPicture = false;  // the frame at hand is a new source picture for the stages
};

// The read step of lists and numbered sequences: one output frame of the
// current item, produced with the item's own pacing and the caller's
// settings, becomes the list's frame at hand, placed in the list's window by
// the item's scaled size. The first read after open or reset skips into the
// list. When no item can be opened the frame at hand keeps the previous
// picture.
ReadOutcome readListFrame(GFile& g, const FrameSettings& settings);

// Places whose faults are recovered from, each with its own warning flag.
enum class CrashSite {
  kAvi,
  kQuickTime,
  kDirectShow,
  kStill,
  kQuintorSkip,
  kQuintorFrame,
  kZelkSkip,
  kZelkFrame,
  kRla,
  kCount,
};

const char* crashWarning(CrashSite site);
extern const char kCrashStatus[];  // "Crash while reading input file..."

// Sends the site's warning (code 4) when it is the first fault there in this
// process.
void warnCrashOnce(const GFile& g, CrashSite site);
// Arms every site's warning again (tests).
void resetCrashWarnings();

// Makes OutBuffer (allocated if need be) the frame at hand, so the previous
// output is delivered again; FrameBytes as for an average frame.
void repeatPreviousPicture(GFile& g);

// Conversions between source and output frame counts at the handle's timing
// and output rates: n source frames last sourceToOutput(n) output frames,
// and output frame n shows source frame outputToSource(n) (both 0-based,
// rounded down). Products in 128 bits; a zero rate term gives 0.
uint64_t sourceToOutput(const GFile& g, uint64_t n);
uint64_t outputToSource(const GFile& g, uint64_t n);

// The progress text before skipped frame i (0-based): "Skipping frame %li..."
// with its output frame number, code 1 for the first and 0 after.
void sendSkipText(const GFile& g, uint32_t i);

}  // namespace qov::ginput
