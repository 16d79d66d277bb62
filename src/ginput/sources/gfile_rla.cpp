// RLA still images as a graphics source: one 32-bit frame, the colour image
// with its matte in the alpha byte and the render channels as panels beside
// it (see rla/rla_reader.h).
#include <cstring>

#include "ginput/gfile_geometry.h"
#include "ginput/sources/source.h"
#include "qovutil/memory.h"
#include "rla/rla_reader.h"
#include "util/text_field.h"

namespace qov::ginput {

namespace {

OpenResult openRla(GFile& g, OpenContext& ctx) {
  const FileProbe* probe = ctx.probe();
  if (!probe || !rla::parseHeader(probe->head())) return OpenResult::kDeclined;
  RlaReader* reader = RlaOpenProbe(ctx.takeProbe(ctx.name));
  if (!reader) return OpenResult::kDeclined;
  g.Rla = reader;
  // Frames are 32-bit, so a row is four bytes per pixel.
  describePictures(g, {GFILE_KIND_RLA, "RLA still image", 1, reader->totalWidth, reader->height,
                       kStillRate, 32, static_cast<int32_t>(reader->totalWidth * 4)});
  g.HasAlpha = 1;
  g.HasSound = 0;
  return OpenResult::kOpened;
}

ReadResult readRla(GFile& g, const FrameSettings&) {
  auto* reader = static_cast<RlaReader*>(g.Rla);
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  const uint64_t bytes = uint64_t{w} * h * 4;
  if (!g.RlaBuffer) {
    g.RlaBuffer = bytes <= 0xFFFFFFFFu - 64
                      ? static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(bytes)))
                      : nullptr;
    if (!g.RlaBuffer) return outOfMemory();
    std::memset(g.RlaBuffer, 0, static_cast<size_t>(bytes));
  }
  const RlaResult result = RlaRead(reader, g.RlaBuffer, static_cast<int32_t>(w * 4));
  if (result == RlaResult::kOutOfMemory) return outOfMemory();
  g.FrameBytes = static_cast<uint32_t>(std::min<uint64_t>(reader->fileSize, UINT32_MAX));
  const FrameAtHand frame{g.RlaBuffer, static_cast<int32_t>(w * 4), 32, w, h, g.SourcePalette};
  // A file cut inside the picture: what the decoder left in the buffer goes
  // on as the picture.
  if (result != RlaResult::kDecoded) return damaged(CrashSite::kRla, frame);
  return picture(frame);
}

void closeRla(GFile& g) {
  RlaClose(static_cast<RlaReader*>(g.Rla));
  g.Rla = nullptr;
  releaseBuffer(g.RlaBuffer);
}

}  // namespace

extern const GFileSource kRlaSource{"RLA", ".rla", openRla, readRla, nullptr, closeRla};

}  // namespace qov::ginput
