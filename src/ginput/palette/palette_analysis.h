// Palette analysis on a palette source handle: its next run of frames (or
// its own palette, when that is to be used as it is) gathered into a
// histogram of 18-bit colour keys and reduced into a palette range.
#pragma once

#include <cstdint>

#include "ginput/gfile_stages.h"
#include "qovutil/gfile.h"

namespace qov::ginput {

// The analysis result when the source reached its end during the run.
constexpr uint32_t kAnalysisAtEnd = 65536;

// The frame on screen (the delivering handle's last 8-bit output), whose
// pixels weigh the palette slots: every byte of width x height, rows pitch
// bytes apart, counts for its index. No pixels: every slot weighs 0.
struct ShownFrame {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;
};

// Adds the frame at hand of `s` to a histogram of kHistogramEntries
// counters: each visible pixel to the counter of its key, and the window
// pixels the image does not cover to the counter of black (key 0).
void gatherFrame(const GFile& s, uint32_t* histogram);

// The 256 slot counters of a shown frame.
void countSlotUsage(const ShownFrame& shown, uint32_t* usage256);

// One analysis run on the palette source `s` into `palette768` (only the
// entries of s's range and the static entries are written), its frames
// produced with `settings`. Returns the number of frames analysed,
// kAnalysisAtEnd when s reached its end, or 0 when the callback cancelled
// during gathering.
uint32_t analysePalette(GFile& s, uint8_t* palette768, const ShownFrame& shown,
                        const FrameSettings& settings);

}  // namespace qov::ginput
