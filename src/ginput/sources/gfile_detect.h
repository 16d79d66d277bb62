// The detection chain of GFileOpen: the name is tried as each kind of source
// in a fixed order, and the first kind that takes it decides the handle's
// kind. Lists and sequences come first, then the movie readers, RLA, the
// still images with the movie loop among them, sound-only files and last raw
// frame files.
#pragma once

#include <cstdint>
#include <string>

#include "qovutil/gfile.h"

namespace qov::ginput {

enum class DetectResult {
  kFound,           // the handle holds the source; `opened` names the file
  kFailed,          // no kind took the name: "Error opening: %s"
  kFailedReported,  // failed, and the reason has been reported already
};

struct DetectRequest {
  const char* name = "";  // the name as given
  uint32_t playRateNum = 0;
  uint32_t playRateDen = 0;
  MessageCallback callback = nullptr;
};

// Runs the chain. On kFound the handle's kind, type name, source size, rate,
// frame count, depth and kind-specific fields are set, and `opened` is the
// name actually opened (with any default extension). On failure nothing is
// left open in the handle.
DetectResult detectSource(GFile& g, const DetectRequest& request, std::string& opened);

// True when the file starts as a RIFF/WAVE file.
bool isWaveFile(const std::string& name);

}  // namespace qov::ginput
