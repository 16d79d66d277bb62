// GFileOpen's own work around the detection chain: storing the options in a
// new record, and the results every kind shares once it is known (name, file
// size, range, scaled size, window, depths, rates, activity word).
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/gfile.h"

namespace qov::ginput {

// The 23 arguments of GFileOpen, which internal callers (list items, the
// palette source) fill by name.
struct OpenArgs {
  const char* name = "";
  uint32_t flags = 0;
  uint32_t playRateNum = 0, playRateDen = 0;
  uint32_t outRateNum = 0, outRateDen = 0;
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  uint32_t windowWidth = 0, windowHeight = 0;
  uint32_t first = 0, last = 0;
  uint32_t paletteInterval = 0;
  uint32_t paletteFirst = 0;
  uint32_t paletteCount = 0;
  uint32_t paletteReserve = 0;
  uint32_t staticColours = 0;
  uint32_t preDither = 0;
  const char* paletteFile = nullptr;
  const char* activity = nullptr;
  MessageCallback callback = nullptr;
};

// The rate arguments a handle was opened with, for the handles it opens in
// turn (list items, the palette source).
void copyRateArgs(const GFile& from, OpenArgs& to);

// GFileOpen with its options in one struct (a null name counts as empty).
GFile* openGFile(const OpenArgs& args);

// Fills a zeroed record from the options: output format, alpha, filter,
// deinterlace mode, item flags, palette settings, the arguments kept for list
// items, and the name.
void storeSettings(GFile& g, const OpenArgs& args);

// Completes a record whose source kind is known; `opened` is the name the
// chain opened.
void finishOpen(GFile& g, const OpenArgs& args, const std::string& opened);

// AVI files of this size or more get kLargeAviWarning.
constexpr uint64_t kLargeAviBytes = uint64_t{1} << 31;
extern const char kLargeAviWarning[];

// Sends kLargeAviWarning with code 4 when the source is an AVI file of
// kLargeAviBytes or more and there is a callback. Returns true when sent.
bool warnIfLargeAvi(uint32_t kind, uint64_t fileSize, MessageCallback callback);

// Sends "Error opening: <name>" with code 2 (nothing without a callback).
void reportOpenError(MessageCallback callback, const char* name);

}  // namespace qov::ginput
