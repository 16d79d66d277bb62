// The detection chain of GFileOpen: the name is tried as each kind of source
// in a fixed order, and the first kind that takes it decides the handle's
// kind. Lists and sequences come first, then the movie readers, RLA, the
// still images with the movie loop among them, sound-only files and last raw
// frame files.
//
// A file's first bytes are read once and handed to every step that looks at
// that file; only the kind that takes the name reads further.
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
// frame count, depth, kind-specific fields and Source are set, and `opened`
// is the name actually opened (with any default extension). A source whose
// picture is larger than the picture limit is closed again and the open
// fails with a message naming the limit. On failure nothing is left open in
// the handle.
DetectResult detectSource(GFile& g, const DetectRequest& request, std::string& opened);

// The message for a picture over the limit.
std::string pictureLimitMessage(uint64_t width, uint64_t height, uint64_t limit);

}  // namespace qov::ginput
