// Reading source frames into the frame at hand through the handle's source
// kind, paced against the output rate. The first read after open or reset
// passes the frames before the range.
//
// Every read step returns one status, and only this reader acts on it: a
// failed read sends the place's warning (code 4) the first time it happens
// there in the process, then either shows the previous picture again or lets
// what the decoder left go on, followed by "Crash while reading input
// file..." (code 0); a read that ran out of memory sends "Out of memory"
// (code 2).
#pragma once

#include <cstdint>

#include "ginput/gfile_stages.h"
#include "ginput/sources/source.h"
#include "qovutil/gfile.h"

namespace qov::ginput {

// What reading source frames gave.
struct SourceRead {
  uint8_t changed = 0;  // nonzero when the source palette changed
  uint32_t reads = 0;   // source frames read
  // The frame at hand the last read left: the new picture after the stages,
  // or a null start when that read gave no new picture (it failed, ran out
  // of memory, or the source had nothing new).
  FrameAtHand frame;
};

// Reads the next source frame, acts on the read's status, runs the
// processing stages on it when it is a new picture and counts it
// (FramesRead, AtEnd, FramesDamaged).
SourceRead readSourceFrame(GFile& g, const FrameSettings& settings);

// Paces source frames for one output frame (OutFramesRead): reads the first
// frame on the first call, then every frame up to the one whose time has
// come, so source frames are dropped when the output rate is the lower one
// and shown again when it is the higher one (no read: the frame at hand
// stays). `changed` is the largest of the reads.
SourceRead paceSourceFrames(GFile& g, const FrameSettings& settings);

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

// Copies a 768-byte colour table into SourcePalette; true when that changed
// it.
bool takeSourcePalette(GFile& g, const uint8_t (&palette)[768]);

// The progress text before skipped frame i (0-based): "Skipping frame %li..."
// with its output frame number, code 1 for the first and 0 after.
void sendSkipText(const GFile& g, uint32_t i);

}  // namespace qov::ginput
