#include "ginput/palette/palette_analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ginput/dsp/pixel_fetch.h"
#include "ginput/gfile_convert.h"
#include "ginput/gfile_read.h"
#include "ginput/palette/palette_quantise.h"
#include "qovutil/memory.h"

namespace qov::ginput {

namespace {

constexpr uint32_t kPassThroughInterval = 32000;
constexpr uint32_t kPaletteModeRuns = 2;  // runs end where the source palette changes
constexpr uint32_t kNoStaticColours = 2;

// "<activity> frame n of total..." for the source frame the run reads next
// (the one it holds back counted as not yet read). True when cancelled.
bool reportGathering(const GFile& s, uint32_t i) {
  if (!s.Callback) return false;
  const uint64_t read = uint64_t{s.FramesRead} + s.Skip - s.AnalysisPending;
  const uint64_t current = sourceToOutput(s, read) + 1;
  const uint64_t total = sourceToOutput(s, uint64_t{s.Frames} + s.Skip);
  char text[96];
  std::snprintf(text, sizeof text, "%.35s frame %li of %li...", s.Activity,
                static_cast<long>(current), static_cast<long>(total));
  return s.Callback(text, i == 0 ? 1 : 0) != 0;
}

void passThroughPalette(const GFile& s, uint8_t* palette768) {
  const PaletteRange range = paletteRange(s);
  if (range.end > range.first) {
    std::memcpy(palette768 + 3 * size_t{range.first}, s.SourcePalette + 3 * size_t{range.first},
                3 * size_t{range.end - range.first});
  }
  if (s.StaticColours == 1) writeStaticColours(palette768);
}

}  // namespace

void gatherFrame(const GFile& s, uint32_t* histogram) {
  const uint64_t window = uint64_t{s.WindowWidth} * s.WindowHeight;
  // The visible part cannot be larger than the window the record describes.
  const uint32_t width = std::min(s.VisibleWidth, s.WindowWidth);
  const uint32_t height = std::min(s.VisibleHeight, s.WindowHeight);
  const uint64_t visible = uint64_t{width} * height;
  // Counters are 32 bits and wrap, as the pixel counts of long runs may.
  histogram[0] += static_cast<uint32_t>(window - visible);
  if (!s.FrameCrop || visible == 0) return;

  const uint8_t* row = s.FrameCrop;
  if (s.FrameDepth <= 8) {
    uint32_t keyOf[256];
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t* c = s.SourcePalette + 3 * i;
      keyOf[i] = colourKey((uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]);
    }
    // 4-bit frames hold two pixels a byte, low nibble first, and may start
    // on the high nibble of FrameCrop's byte.
    const bool nibbles = s.FrameDepth == 4;
    const uint32_t phase = nibbles ? (s.CropX & 1) : 0;
    for (uint32_t y = 0; y < height; ++y) {
      if (nibbles) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint32_t n = phase + x;
          ++histogram[keyOf[(n & 1) ? row[n >> 1] >> 4 : row[n >> 1] & 15]];
        }
      } else {
        for (uint32_t x = 0; x < width; ++x)
          ++histogram[keyOf[row[x]]];
      }
      if (y + 1 < height) row += s.FramePitch;
    }
    return;
  }
  withFetchKind(s.FrameDepth, [&](auto tag) {
    constexpr FetchKind kKind = decltype(tag)::kind;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x)
        ++histogram[colourKey(fetchAt<kKind>(row, x, s.SourcePalette))];
      if (y + 1 < height) row += s.FramePitch;
    }
  });
}

void countSlotUsage(const ShownFrame& shown, uint32_t* usage256) {
  std::fill(usage256, usage256 + 256, 0u);
  if (!shown.pixels) return;
  for (uint32_t y = 0; y < shown.height; ++y) {
    const uint8_t* row = shown.pixels + size_t{y} * shown.pitch;
    for (uint32_t x = 0; x < shown.width; ++x)
      ++usage256[row[x]];
  }
}

uint32_t analysePalette(GFile& s, uint8_t* palette768, const ShownFrame& shown,
                        const FrameSettings& settings) {
  if (!s.AnalysisPending) {
    paceSourceFrames(s, settings);
    s.AnalysisPending = 1;
  }
  if (s.PaletteInterval >= kPassThroughInterval && s.PaletteMode == 0 && s.FrameDepth <= 8) {
    passThroughPalette(s, palette768);
    s.AnalysisPending = 0;
    return s.AtEnd ? kAnalysisAtEnd : 1;
  }

  // Without memory for the histogram the frames are still passed, so the
  // source stays in step, and the palette stays as it is.
  auto* histogram = static_cast<uint32_t*>(utilmalloc(kHistogramEntries * 4));
  if (histogram) std::memset(histogram, 0, kHistogramEntries * 4);
  s.Histogram = histogram;
  auto releaseHistogram = [&] {
    utilfree(histogram);
    s.Histogram = nullptr;
  };

  uint32_t result = 0;
  for (uint32_t i = 0;;) {
    if (reportGathering(s, i)) {
      releaseHistogram();
      return 0;
    }
    uint8_t changed = 0;
    if (s.AnalysisPending) {
      s.AnalysisPending = 0;  // the frame read ahead is this run's first
    } else {
      changed = paceSourceFrames(s, settings).changed;
    }
    if (changed && s.PaletteMode == kPaletteModeRuns && i > 0) {
      // The frame with the new source palette starts the next run.
      s.AnalysisPending = 1;
      result = i;
      break;
    }
    if (histogram) gatherFrame(s, histogram);
    if (s.AtEnd) {
      result = kAnalysisAtEnd;
      break;
    }
    if (++i >= s.PaletteInterval) {
      result = i;
      break;
    }
  }

  if (histogram) {
    const PaletteRange range = paletteRange(s);
    StaticShare share;
    if (s.StaticColours != kNoStaticColours) {
      share = staticShare(range);
      writeStaticColours(palette768);
    }
    uint32_t usage[256];
    countSlotUsage(shown, usage);
    quantiseIntoPalette(palette768, histogram, range, share, usage, s.Callback);
  }
  releaseHistogram();
  return result;
}

}  // namespace qov::ginput

using namespace qov::ginput;

QOV_API uint32_t GFileBestPalette(GFile* source, uint8_t* palette, const uint8_t* pixels,
                                  uint32_t width, uint32_t height, uint32_t pitch, int32_t padLeft,
                                  int32_t padTop, uint32_t padRight, uint32_t padBottom,
                                  uint32_t median, uint32_t soften, uint32_t contrast,
                                  uint32_t brightness, float gamma, uint32_t threshold) {
  // Every pixel of the shown window weighs its slot, padding included: the
  // padding is shown too.
  (void)padLeft;
  (void)padTop;
  (void)padRight;
  (void)padBottom;
  if (!source || !palette) return 0;
  const FrameSettings settings =
      frameSettings(median, soften, contrast, brightness, gamma, threshold);
  return analysePalette(*source, palette, ShownFrame{pixels, width, height, pitch}, settings);
}
