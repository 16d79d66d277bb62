// Sound files without pictures as a graphics source: every frame is 4 x 4
// pixels of index 0 with an all-black palette. The step declines every name
// until the sound input can open the file for it.
#include <cstring>

#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "qovutil/memory.h"

namespace qov::ginput {

namespace {

OpenResult openSoundOnly(GFile&, OpenContext&) {
  return OpenResult::kDeclined;
}

ReadResult readSoundOnly(GFile& g, const FrameSettings&) {
  constexpr uint32_t kBytes = 16;  // 4 x 4 pixels of index 0
  if (!g.FrameBuffer) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(kBytes));
    if (!g.FrameBuffer) return outOfMemory();
  }
  std::memset(g.FrameBuffer, 0, kBytes);
  static constexpr uint8_t kBlack[768] = {};
  const uint8_t changed = takeSourcePalette(g, kBlack);
  setFrameAtHand(g, g.FrameBuffer, 4, 8, 4, 4);
  return picture(changed);
}

void closeSoundOnly(GFile& g) {
  releaseBuffer(g.FrameBuffer);
}

}  // namespace

extern const GFileSource kSoundOnlySource{"sound-only",  nullptr, openSoundOnly,
                                          readSoundOnly, nullptr, closeSoundOnly};

}  // namespace qov::ginput
