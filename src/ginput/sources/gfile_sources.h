// The places in the detection chain, and in close and reset, that belong to
// source kinds with readers of their own: lists and numbered sequences, FLIC,
// Quintor, Zelk, movies inside program files, DirectShow, AVI, QuickTime and
// sound-only files. Each open hook either fills the handle and reports
// success, or leaves the handle as it was and reports failure so that the
// chain goes on. Until a kind's reader exists its hook fails.
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/gfile.h"

namespace qov::ginput {

enum class ListOutcome {
  kNotList,         // not this kind: the chain goes on
  kOpened,          // the handle is a list (kind 256) with its frames added up
  kFailed,          // the open fails with "Error opening: %s"
  kFailedReported,  // the open fails; the hook has reported why
};

// First in the chain: a name with '?' digit places is a numbered sequence.
// Both list steps open every item once (reporting progress and failures
// through `callback`); they live in list_source.cpp.
ListOutcome openSequenceSource(GFile& g, const std::string& given, MessageCallback callback);
// Next: a ".LST" name is a list file.
ListOutcome openListFileSource(GFile& g, const std::string& given, MessageCallback callback);

// Right after the wave test: FLIC animation; `opened` receives the name the reader reports.
bool openFlicSource(GFile& g, const std::string& given, std::string& opened);
// Quintor movie (default extension ".qnt").
bool openQuintorSource(GFile& g, const std::string& name);
// Zelk movie (default extension ".zlk").
bool openZelkSource(GFile& g, const std::string& name);
// A movie inside a ".EXE"/".SCR" program file; `opened` receives the
// full path.
bool openProgramFileSource(GFile& g, const std::string& given, std::string& opened);

// In the movie loop: anything the media framework plays (default ".wmv").
bool openDirectShowSource(GFile& g, const std::string& name);
enum class AviOutcome {
  kOpened,
  kNoVideoStream,   // no video stream could be opened
  kNoDecompressor,  // a video stream but no frame decompressor (nothing left open)
};
// In the movie loop, right after DirectShow: AVI file (default ".avi").
AviOutcome openAviSource(GFile& g, const std::string& name);
// Last in the movie loop: QuickTime-family movie (default ".mov").
bool openQuickTimeSource(GFile& g, const std::string& name, uint32_t playRateNum,
                         uint32_t playRateDen, MessageCallback callback);

// After the still images: a sound file without pictures; `opened` receives the sound
// handle's name.
bool openSoundOnlySource(GFile& g, const std::string& given, std::string& opened);

// Close and reset branches of those kinds.
void closeAviSource(GFile& g);
void closeQuickTimeSource(GFile& g);
void closeDirectShowSource(GFile& g);
void closeFlicSource(GFile& g);
void closeQuintorSource(GFile& g);
void closeZelkSource(GFile& g);
void resetFlicSource(GFile& g);
void resetQuintorSource(GFile& g);
void resetZelkSource(GFile& g);

}  // namespace qov::ginput
