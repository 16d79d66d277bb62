// GFileClose and GFileReset.
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "ginput/dsp/resampler.h"
#include "ginput/sources/source.h"
#include "qovutil/gfile.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"

using namespace qov::ginput;

namespace {

void closeFile(QOVFile*& file) {
  if (file) QOVFileClose(file);
  file = nullptr;
}

// The frame reader creates its resampler passes with new.
void releaseScaler(void*& pass) {
  delete static_cast<Scaler*>(pass);
  pass = nullptr;
}

}  // namespace

QOV_API void GFileClose(GFile* g) {
  if (!g) return;
  // The source's own close hook runs first, while the buffers and nested files of the record still
  // exist.
  if (g->Source && g->Source->close) g->Source->close(*g);
  g->Source = nullptr;
  // Descriptor 0 is valid, so -1 marks "none". openGFile sets -1 right after zeroing the record,
  // otherwise a failed open would close descriptor 0 here.
  if (g->ExeHandle >= 0) ::close(g->ExeHandle);
  g->ExeHandle = -1;

  releaseBuffer(g->OutBuffer);
  releaseBuffer(g->RemapTable);
  releaseBuffer(g->ColourCache);

  // PaletteSource and ListItem are complete GFile records, so they are closed by recursion rather
  // than freed.
  if (g->PaletteSource) GFileClose(g->PaletteSource);
  g->PaletteSource = nullptr;
  closeFile(g->ListFile);
  if (g->ListItem) GFileClose(g->ListItem);
  g->ListItem = nullptr;

  releaseBuffer(g->WorkBuffer[0]);
  releaseBuffer(g->WorkBuffer[1]);
  releaseScaler(g->Scaler[0]);
  releaseScaler(g->Scaler[1]);

  // Stale pointers in a freed record must not look usable.
  std::memset(static_cast<void*>(g), 0, offsetof(GFile, ImageDesc));
  utilfree(g);
}

QOV_API void GFileReset(GFile* g) {
  if (!g) return;
  g->FramesRead = 0;
  g->FramesDamaged = 0;
  g->OutFramesRead = 0;
  g->AtEnd = 0;
  g->Started = 0;
  g->AnalysisPending = 0;
  g->PaletteCountdown = 0;
  std::memset(g->Palette, 0, sizeof g->Palette);
  std::memset(g->SourcePalette, 0, sizeof g->SourcePalette);
  // The buffer itself is kept for the next pass. OutPitch was set when it was allocated, so the
  // product covers the window's rows.
  if (g->OutBuffer)
    std::memset(g->OutBuffer, 0, static_cast<size_t>(g->OutPitch) * g->WindowHeight);

  if (g->Source && g->Source->reset) g->Source->reset(*g);

  if (g->PaletteSource) GFileClose(g->PaletteSource);
  g->PaletteSource = nullptr;

  g->PaletteHalf = 0;
  // Goes back to the first entry given at open, which storeSettings saved beside the working
  // value.
  g->PaletteFirst = g->PaletteFirstArg;
}
