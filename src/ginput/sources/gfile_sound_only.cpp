// Sound files without pictures as a graphics source: as many frames at 15
// per second as the sound lasts (and one more), each 4 x 4 pixels of index 0
// with an all-black palette.
#include <algorithm>
#include <cstring>

#include "ginput/gfile_geometry.h"
#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "qovutil/memory.h"
#include "qovutil/sfile.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

constexpr uint32_t kSide = 4;

OpenResult openSoundOnly(GFile& g, OpenContext& ctx) {
  SFile* sound = SFileOpen(ctx.given.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
  if (!sound) return OpenResult::kDeclined;
  const unsigned __int128 frames = static_cast<unsigned __int128>(sound->Total) * kStillRate.num /
                                   (uint64_t{sound->OutRate} * sound->OutFrameBytes);
  g.Frames = static_cast<uint32_t>(std::min<unsigned __int128>(frames, UINT32_MAX - 1)) + 1;
  ctx.opened = sound->Name;
  SFileClose(sound);
  g.Kind = GFILE_KIND_SOUND;
  qov::copyText(g.TypeName, "Sound-only");
  g.SourceWidth = g.SourceHeight = kSide;
  g.SourceDepth = 8;
  g.SourceRateNum = kStillRate.num;
  g.SourceRateDen = kStillRate.den;
  g.FramePitch = kSide;
  g.HasSound = 1;
  return OpenResult::kOpened;
}

ReadResult readSoundOnly(GFile& g, const FrameSettings&) {
  constexpr uint32_t kBytes = kSide * kSide;  // pixels of index 0
  if (!g.FrameBuffer) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(kBytes));
    if (!g.FrameBuffer) return outOfMemory();
  }
  std::memset(g.FrameBuffer, 0, kBytes);
  static constexpr uint8_t kBlack[768] = {};
  const uint8_t changed = takeSourcePalette(g, kBlack);
  return picture({g.FrameBuffer, kSide, 8, kSide, kSide, g.SourcePalette}, changed);
}

void closeSoundOnly(GFile& g) {
  releaseBuffer(g.FrameBuffer);
}

}  // namespace

extern const GFileSource kSoundOnlySource{"sound-only",  nullptr, openSoundOnly,
                                          readSoundOnly, nullptr, closeSoundOnly};

}  // namespace qov::ginput
