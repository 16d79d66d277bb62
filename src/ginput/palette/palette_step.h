// The palette step of 8-bit output in GFileGet: whether this frame gets a
// new palette, the palette source that analyses the frames ahead of the
// delivering handle (or a palette image), and the reserve that moves the
// palette range between two positions.
#pragma once

#include <cstdint>

#include "ginput/gfile_stages.h"
#include "qovutil/gfile.h"

namespace qov::ginput {

extern const char kPaletteOpenError[];  // "Error opening palette graphics file."
extern const char kAnalysisActivity[];  // "Analyzing colors in"

// Runs for every 8-bit frame that does not take its source's own palette,
// after the frame has been read and before it is converted. Every
// PaletteInterval frames (or at the end of a run cut short by a source
// palette change) it computes the next palette into Palette, sets
// PaletteUpdated and raises `changed` when the range's colours changed.
// False, after "Error opening palette graphics file." (code 2), when the
// palette source cannot be opened; the next call tries again.
bool runPaletteStep(GFile& g, const FrameSettings& settings, uint8_t& changed);

}  // namespace qov::ginput
