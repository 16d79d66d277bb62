// FLIC animations as a graphics source.
#include <cstring>

#include "flic/flic_format.h"
#include "ginput/gfile_geometry.h"
#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "qovutil/flic.h"
#include "qovutil/memory.h"
#include "util/byte_reader.h"
#include "util/file_names.h"
#include "util/text_field.h"
#include "util/zeroed_block.h"

namespace qov::ginput {

namespace {

bool hasFlicMagic(const FileProbe* probe) {
  if (!probe || probe->head().size() < flic::kHeaderBytes) return false;
  const uint16_t magic = loadLe16(probe->head().data() + flic::kAtMagic);
  return magic == flic::kMagicFli || magic == flic::kMagicFlc;
}

// The reader opens the name as given, or, without an extension, the name
// with ".flc" and then ".fli": one of those must start as a FLIC file.
bool mayBeFlic(OpenContext& ctx) {
  if (hasExtension(ctx.given)) return hasFlicMagic(ctx.probe(ctx.given));
  return hasFlicMagic(ctx.probe(ctx.given + ".flc")) || hasFlicMagic(ctx.probe(ctx.given + ".fli"));
}

OpenResult openFlic(GFile& g, OpenContext& ctx) {
  if (!mayBeFlic(ctx)) return OpenResult::kDeclined;
  QOVFlic* flic = QOVFlicOpen(ctx.given.c_str());
  if (!flic) return OpenResult::kDeclined;
  if (flic->FrameCount == 0 || flic->Width == 0 || flic->Height == 0) {
    QOVFlicClose(flic);
    return OpenResult::kDeclined;
  }
  g.Flic = flic;
  // The reader writes whole padded rows, so its pitch is the frame's.
  describePictures(g, {GFILE_KIND_FLIC, "Flic", flic->FrameCount, flic->Width, flic->Height,
                       periodRate(flic->FramePeriod), 8, static_cast<int32_t>(flic->Pitch)});
  const char* name = QOVFlicGetName(flic, nullptr);
  ctx.opened = name ? name : ctx.given;
  return OpenResult::kOpened;
}

// The reader decodes into a buffer of its own pitch x rows (it writes whole
// padded rows); each frame is a delta on the one before.
ReadResult readFlic(GFile& g, const FrameSettings&) {
  auto* flic = static_cast<QOVFlic*>(g.Flic);
  if (!g.FrameBuffer) {
    g.FrameBuffer = allocZeroed(uint64_t{flic->Pitch} * flic->Rows);
    if (!g.FrameBuffer) return outOfMemory();
  }
  uint8_t changed = 0;
  if (!g.Started) {
    // A frame that fails while it is passed is not shown: the reader counts
    // it and the next one builds on what it left.
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      QOVFlicGetNext(flic, g.FrameBuffer);
    }
    changed = 1;  // the palette is taken afresh after open or reset
  }
  const uint32_t result = QOVFlicGetNext(flic, g.FrameBuffer);
  g.FrameBytes = flic->LastFrameSize;
  if ((result >> 1) != 0) changed = 1;
  if (changed) std::memcpy(g.SourcePalette, flic->Palette, sizeof g.SourcePalette);
  if (result == QOVFLIC_FAILED) return failed(CrashSite::kFlic, changed);
  return picture({g.FrameBuffer, static_cast<int32_t>(flic->Pitch), 8, flic->Width, flic->Height,
                  g.SourcePalette},
                 changed);
}

void resetFlic(GFile& g) {
  if (g.Flic && g.FrameBuffer) QOVFlicGoto(static_cast<QOVFlic*>(g.Flic), 0, g.FrameBuffer);
}

void closeFlic(GFile& g) {
  QOVFlicClose(static_cast<QOVFlic*>(g.Flic));
  g.Flic = nullptr;
  releaseBuffer(g.FrameBuffer);
}

}  // namespace

extern const GFileSource kFlicSource{"FLIC", nullptr, openFlic, readFlic, resetFlic, closeFlic};

}  // namespace qov::ginput
