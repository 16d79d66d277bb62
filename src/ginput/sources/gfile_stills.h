// Still-image detection through the image layer: one probe per format, each
// asking the layer's information call and applying the format's acceptance
// rules. A probe never throws; a fault inside the image layer counts as "not
// this format".
#pragma once

#include <cstdint>
#include <optional>

#include "qovutil/gfile.h"

namespace qov::ginput {

// Largest accepted still-image width and height.
constexpr int32_t kStillMaxSide = 4096;
// A JPEG file of this many bytes or more is left to the movie readers.
constexpr uint64_t kJpegMaxFileBytes = 1500000;

// What a probe found: enough to fill the handle.
struct StillImage {
  uint32_t kind = 0;
  const char* typeName = "";
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t bits = 0;  // bits per pixel as the file stores them
  StillLoaderFn loader = nullptr;
  AlphaLoaderFn alphaLoader = nullptr;  // set when the image carries alpha
};

std::optional<StillImage> probeBmp(const char* name);
std::optional<StillImage> probePcx(const char* name);
std::optional<StillImage> probeTga(const char* name);
// Only a GIF of exactly one frame is a still image.
std::optional<StillImage> probeGif(const char* name);
// Bits per sample 2-15 only.
std::optional<StillImage> probeTif(const char* name);
// Refused at kJpegMaxFileBytes or more, for an unusable coding type, and for
// names ending ".mov" or ".qt".
std::optional<StillImage> probeJpeg(const char* name);
std::optional<StillImage> probePng(const char* name);

// Fills the handle from a probe result: kind, type name, size, loaders,
// alpha, and the results common to every still image (one frame at 15/1,
// source depth 8 for files of 8 bits or fewer, else 24).
void applyStillImage(GFile& g, const StillImage& still);

}  // namespace qov::ginput
