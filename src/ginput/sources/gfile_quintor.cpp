// Quintor movies as a graphics source. A movie inside a program file opens
// through the same steps (gfile_program.cpp).
#include "ginput/sources/gfile_quintor.h"

#include <cstring>

#include "ginput/gfile_geometry.h"
#include "ginput/gfile_read.h"
#include "qovutil/memory.h"
#include "quintor/quint.h"
#include "util/file_names.h"
#include "util/text_field.h"
#include "util/zeroed_block.h"

namespace qov::ginput {

namespace {

using quintor::Quint;

Quint* movieOf(const GFile& g) {
  return static_cast<Quint*>(g.QuintorHandle);
}

bool hasQuintorSignature(const FileProbe* probe) {
  if (!probe || probe->head().size() < 4) return false;
  const uint8_t* h = probe->head().data();
  return std::memcmp(h, "QNT2", 4) == 0 || std::memcmp(h, "QNT4", 4) == 0;
}

OpenResult openQuintor(GFile& g, OpenContext& ctx) {
  if (!hasQuintorSignature(ctx.probe())) return OpenResult::kDeclined;
  Quint* q = quintor::QuintOpen(ctx.name.c_str(), 0, 0);
  if (!q) return OpenResult::kDeclined;
  return takeQuintorMovie(g, q);
}

// The decoder writes into FrameBuffer, which keeps the picture from frame to
// frame: blocks that do not change are not written.
ReadResult readQuintor(GFile& g, const FrameSettings&) {
  Quint* q = movieOf(g);
  if (!g.FrameBuffer) {
    g.FrameBuffer = allocZeroed(uint64_t{q->Width} * q->Height);
    if (!g.FrameBuffer) return outOfMemory();
    quintor::QuintSetTarget(q, 0, 0, q->Width, q->Height, g.FrameBuffer, 0);
  }
  uint8_t changed = 0;
  if (!g.Started) {
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      quintor::QuintDecodeFrame(q);
      quintor::QuintNextFrame(q);
    }
    changed = 1;  // the palette is taken afresh after open or reset
  }
  quintor::QuintDecodeFrame(q);
  g.FrameBytes = q->CurrentFrameSize;
  if (q->PaletteChanged || changed) {
    std::memcpy(g.SourcePalette, q->Palette, sizeof g.SourcePalette);
    changed = 1;
  }
  const bool failedRead = q->ReadError != 0;
  quintor::QuintNextFrame(q);
  // The file ended early: the picture stays as the last whole frame left it.
  if (failedRead) return failed(CrashSite::kQuintorFrame, changed);
  // The decoder's target: the movie's width is the pitch.
  return picture(
      {g.FrameBuffer, static_cast<int32_t>(q->Width), 8, q->Width, q->Height, g.SourcePalette},
      changed);
}

void resetQuintor(GFile& g) {
  quintor::QuintRewind(movieOf(g));
}

void closeQuintor(GFile& g) {
  quintor::QuintClose(movieOf(g));
  g.QuintorHandle = nullptr;
  releaseBuffer(g.FrameBuffer);
}

}  // namespace

OpenResult takeQuintorMovie(GFile& g, quintor::Quint* q) {
  // The record's pitch is signed: a wider picture cannot be described.
  if (q->Width == 0 || q->Height == 0 || q->Width > INT32_MAX) {
    quintor::QuintClose(q);
    return OpenResult::kDeclined;
  }
  g.QuintorHandle = q;
  describePictures(g, {GFILE_KIND_QUINTOR, "Quintor", q->FrameCount, q->Width, q->Height,
                       periodRate(q->FrameRate), 8, static_cast<int32_t>(q->Width)});
  g.HasSound = 0;
  for (uint32_t i = 0; i < quintor::kQuintTracks; ++i) {
    g.TrackRates[i] = q->TrackDescriptors[i];
    if (q->TrackDescriptors[i]) g.HasSound = 1;
  }
  return OpenResult::kOpened;
}

extern const GFileSource kQuintorSource{"Quintor",   ".qnt",       openQuintor,
                                        readQuintor, resetQuintor, closeQuintor};

}  // namespace qov::ginput
