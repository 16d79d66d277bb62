// GFileClose and GFileReset.
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "ginput/dsp/resampler.h"
#include "ginput/sources/gfile_raw.h"
#include "ginput/sources/gfile_sources.h"
#include "qovutil/gfile.h"
#include "qovutil/image.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "rla/rla_reader.h"

using namespace qov::ginput;

namespace {

template <class T>
void release(T*& block) {
  utilfree(block);
  block = nullptr;
}

void closeFile(QOVFile*& file) {
  if (file) QOVFileClose(file);
  file = nullptr;
}

// The frame reader creates its resampler passes with new.
void releaseScaler(void*& pass) {
  delete static_cast<Scaler*>(pass);
  pass = nullptr;
}

void closeSource(GFile& g) {
  switch (g.Kind) {
    case GFILE_KIND_AVI:
      closeAviSource(g);
      break;
    case GFILE_KIND_QUICKTIME:
      closeQuickTimeSource(g);
      break;
    case GFILE_KIND_DIRECTSHOW:
      closeDirectShowSource(g);
      break;
    case GFILE_KIND_FLIC:
      closeFlicSource(g);
      release(g.FrameBuffer);
      break;
    case GFILE_KIND_QUINTOR:
      closeQuintorSource(g);
      release(g.FrameBuffer);
      break;
    case GFILE_KIND_RAW:
      release(g.FrameBuffer);
      closeFile(g.RawFile);
      break;
    case GFILE_KIND_ZELK:
      closeZelkSource(g);
      release(g.ZelkBuffer);
      break;
    case GFILE_KIND_RLA:
      RlaClose(static_cast<RlaReader*>(g.Rla));
      g.Rla = nullptr;
      release(g.RlaBuffer);
      break;
    case GFILE_KIND_SOUND:
      release(g.FrameBuffer);
      break;
    default:
      if (g.Kind < 32) {
        if (g.ImageDesc.Pixels) freeimage(&g.ImageDesc);
        if (g.AlphaImageDesc.Pixels) freeimage(&g.AlphaImageDesc);
        release(g.RgbaFrame);
      }
      break;
  }
}

}  // namespace

QOV_API void GFileClose(GFile* g) {
  if (!g) return;
  // A reader that throws while it is released leaves the rest of the close
  // undone, as a fault inside a platform component would; the record itself
  // is still freed.
  try {
    closeSource(*g);
    if (g->ExeHandle >= 0) ::close(g->ExeHandle);
    g->ExeHandle = -1;

    release(g->OutBuffer);
    release(g->RemapTable);
    release(g->ColourCache);

    if (g->PaletteSource) GFileClose(g->PaletteSource);
    g->PaletteSource = nullptr;
    closeFile(g->ListFile);
    if (g->ListItem) GFileClose(g->ListItem);
    g->ListItem = nullptr;

    release(g->WorkBuffer[0]);
    release(g->WorkBuffer[1]);
    releaseScaler(g->Scaler[0]);
    releaseScaler(g->Scaler[1]);
  } catch (...) {
  }
  // Stale pointers in a freed record must not look usable.
  std::memset(static_cast<void*>(g), 0, offsetof(GFile, ImageDesc));
  utilfree(g);
}

QOV_API void GFileReset(GFile* g) {
  if (!g) return;
  g->FramesRead = 0;
  g->OutFramesRead = 0;
  g->AtEnd = 0;
  g->Started = 0;
  g->AnalysisPending = 0;
  g->PaletteCountdown = 0;
  std::memset(g->Palette, 0, sizeof g->Palette);
  std::memset(g->SourcePalette, 0, sizeof g->SourcePalette);
  if (g->OutBuffer)
    std::memset(g->OutBuffer, 0, static_cast<size_t>(g->OutPitch) * g->WindowHeight);

  try {
    switch (g->Kind) {
      case GFILE_KIND_FLIC:
        resetFlicSource(*g);
        break;
      case GFILE_KIND_QUINTOR:
        resetQuintorSource(*g);
        break;
      case GFILE_KIND_RAW:
        if (g->RawFile) QOVFileSetPos(g->RawFile, kRawHeaderBytes);
        break;
      case GFILE_KIND_ZELK:
        resetZelkSource(*g);
        break;
      default:
        // The other kinds seek on the next read, because Started is 0 again.
        break;
    }
  } catch (...) {
  }

  if (g->PaletteSource) GFileClose(g->PaletteSource);
  g->PaletteSource = nullptr;
  if (g->ListFile) QOVFileSetPos(g->ListFile, 0);
  g->SeqNext = 0;
  g->SeqEnd = 0;
  if (g->ListItem) GFileClose(g->ListItem);
  g->ListItem = nullptr;

  g->PaletteHalf = 0;
  g->PaletteFirst = g->PaletteFirstArg;
}
