#include "ginput/palette/palette_step.h"

#include <algorithm>
#include <cstring>

#include "ginput/gfile_convert.h"
#include "ginput/gfile_open.h"
#include "ginput/palette/palette_analysis.h"

namespace qov::ginput {

const char kPaletteOpenError[] = "Error opening palette graphics file.";
const char kAnalysisActivity[] = "Analyzing colors in";

namespace {

// A run result from this value up (as an unsigned countdown: the run was
// cancelled or the source reached its end) closes the palette source.
constexpr uint32_t kCloseSourceFrom = 32768;

// Opens the handle that produces the frames (or the image) palettes are
// built from, and notes which of the two it is.
GFile* openPaletteSource(GFile& g) {
  OpenArgs a;
  a.flags = 1;
  a.activity = kAnalysisActivity;
  a.callback = g.Callback;
  a.preDither = 2;
  g.PaletteFromFile = g.PaletteFile[0] ? 1 : 0;
  if (g.PaletteFromFile && g.PlainPaletteFile) {
    // A plain palette file is the image as it is: whole, one palette over
    // every entry, no static colours.
    a.name = g.PaletteFile;
    a.paletteInterval = 65536;
    a.paletteCount = 256;
    a.staticColours = 2;
    return openGFile(a);
  }
  copyRateArgs(g, a);
  a.paletteInterval = g.PaletteInterval;
  a.paletteFirst = g.PaletteFirstArg;
  a.paletteCount = g.PaletteCountArg;
  a.staticColours = g.StaticColours;
  if (g.PaletteFromFile) {
    a.name = g.PaletteFile;
    return openGFile(a);
  }
  // The same frames as this handle shows, through the same window: the
  // second handle runs ahead, so each palette is made from exactly the
  // frames it will serve.
  a.name = g.Name;
  a.flags = g.ItemFlags & ~uint32_t{GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT};
  a.width = g.WidthArg;
  a.height = g.HeightArg;
  a.x = static_cast<int32_t>(g.CropX);
  a.y = static_cast<int32_t>(g.CropY);
  a.windowWidth = g.WindowWidth;
  a.windowHeight = g.WindowHeight;
  a.first = g.Skip + 1;
  a.last = g.Skip + g.Frames;
  a.preDither = g.PreDither;
  return openGFile(a);
}

// Entries outside the caller's range follow the source's palette.
void refreshOutsideRange(GFile& g) {
  const auto first = static_cast<uint32_t>(std::min<uint64_t>(g.PaletteFirstArg, 256));
  const auto end = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t{g.PaletteFirstArg} + g.PaletteCountArg, 256));
  std::memcpy(g.Palette, g.SourcePalette, 3 * size_t{first});
  if (end > first)
    std::memcpy(g.Palette + 3 * size_t{end}, g.SourcePalette + 3 * size_t{end},
                3 * size_t{256 - end});
}

}  // namespace

bool runPaletteStep(GFile& g, const FrameSettings& settings, uint8_t& changed) {
  // The countdown is unsigned at heart: a cancelled analysis leaves it at
  // the largest value, which stops further analyses for this handle.
  const auto left = static_cast<uint32_t>(g.PaletteCountdown);
  g.PaletteCountdown = static_cast<int32_t>(left - 1);
  if (left != 0) return true;

  if (g.FramesRead == 1) {
    std::memcpy(g.Palette, g.SourcePalette, sizeof g.Palette);
  } else {
    refreshOutsideRange(g);
  }
  if (g.StaticColours == 1) writeStaticColours(g.Palette);
  g.PaletteUpdated = 1;

  if (!g.PaletteSource) {
    g.PaletteSource = openPaletteSource(g);
    if (!g.PaletteSource) {
      sendMessage(g, kPaletteOpenError, 2);
      g.PaletteCountdown = 0;  // the next frame tries again
      return false;
    }
  }
  GFile& s = *g.PaletteSource;

  uint8_t before[768];
  std::memcpy(before, g.Palette, sizeof before);

  // The reserve: successive palettes use the range moved up by the reserve
  // and back in turn, so a new palette never overwrites all of the one on
  // screen.
  if (g.PaletteCountArg != g.PaletteCount && !g.PlainPaletteFile) {
    const uint32_t shift = g.PaletteHalf ? g.PaletteReserve : 0;
    g.PaletteFirst = g.PaletteFirstArg + shift;
    s.PaletteFirst = s.PaletteFirstArg + shift;
    s.PaletteCount = g.PaletteCount;
    g.PaletteHalf = g.PaletteHalf ? 0 : 1;
  }

  const ShownFrame shown{g.OutBuffer, g.WindowWidth, g.WindowHeight, g.OutPitch};
  const uint32_t frames =
      analysePalette(s, g.Palette, shown, g.PaletteFromFile ? FrameSettings{} : settings);
  g.PaletteCountdown = static_cast<int32_t>(frames - 1);
  if (frames - 1 >= kCloseSourceFrom) {
    // Cancelled, or the source is at its end: a later analysis starts it
    // again at the start of the range.
    GFileClose(g.PaletteSource);
    g.PaletteSource = nullptr;
  }

  const PaletteRange range = paletteRange(g);
  if (range.end > range.first &&
      std::memcmp(g.Palette + 3 * size_t{range.first}, before + 3 * size_t{range.first},
                  3 * size_t{range.end - range.first}) != 0) {
    changed = 1;
  }
  return true;
}

}  // namespace qov::ginput
