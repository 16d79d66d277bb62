// GFileGet: progress, pacing of source frames against the output rate, the
// palette step of 8-bit output, and delivery into OutBuffer.
#include <algorithm>
#include <cstdio>

#include "ginput/gfile_convert.h"
#include "ginput/gfile_read.h"
#include "ginput/gfile_stages.h"
#include "ginput/palette/palette_step.h"
#include "qovutil/gfile.h"

using namespace qov::ginput;

namespace {

// "%s frame %li of %li..." for the output frame that this call delivers.
// True when the user cancelled.
bool reportProgress(const GFile& g) {
  if (!g.Callback) return false;
  const uint64_t current = sourceToOutput(g, uint64_t{g.FramesRead} + g.Skip) + 1;
  const uint64_t total = sourceToOutput(g, uint64_t{g.Frames} + g.Skip);
  char text[96];
  std::snprintf(text, sizeof text, "%.35s frame %li of %li...", g.Activity,
                static_cast<long>(current), static_cast<long>(total));
  return g.Callback(text, 0) != 0;
}

}  // namespace

QOV_API uint8_t GFileGet(GFile* g, uint32_t median, uint32_t soften, uint32_t contrast,
                         uint32_t brightness, float gamma, uint32_t threshold) {
  if (!g) return 0;
  squaredDifferences();  // the process-wide table, built once

  const FrameSettings settings =
      frameSettings(median, soften, contrast, brightness, gamma, threshold);

  if (reportProgress(*g)) return 0;
  uint8_t changed = paceSourceFrames(*g, settings).changed;
  if (!g->TrueColour && !takesSourcePalette(*g) && !runPaletteStep(*g, settings, changed)) return 0;
  return deliverFrame(*g) ? 1 : 0;
}
