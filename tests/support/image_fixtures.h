// Helpers for still-image tests: the external reference decoder/encoder
// (ImageMagick's convert/identify, run as commands), a shared test picture,
// comparisons between ImageDesc pixels and reference dumps, and calls run in
// a child process to measure what they cost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qovutil/image.h"

namespace qovtest {

// A picture as red, green, blue, alpha bytes, rows from the top.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;

  const uint8_t* at(int x, int y) const {
    return px.data() + 4 * (static_cast<size_t>(y) * width + x);
  }
  // The top-left w x h part.
  Rgba crop(int w, int h) const;
};

// Name of the reference converter and identifier commands.
extern const char* const kConvertTool;
extern const char* const kIdentifyTool;
extern const char* const kCompareTool;

// True when the reference tools can be run.
bool haveImageMagick();
// Runs the converter with `args` (shell syntax); true on exit status 0.
bool magick(const std::string& args);
// Writes a w x h PNG test picture: a red-to-blue gradient with a green
// rectangle, a yellow disc, a black diagonal line and a small white square.
bool makeTestPicture(const std::string& path, int w, int h);
// The reference decoding of a file (its first picture) as RGBA. The tool
// keeps the rows of some formats as stored and only notes their orientation;
// `autoOrient` applies it (TGA pictures need this).
bool magickRgba(const std::string& file, Rgba& out, bool autoOrient = false);
// Output of the reference identifier with `format` (its -format syntax) for
// the first picture of `file`; "" when it fails.
std::string magickIdentify(const std::string& format, const std::string& file);
// Number of pixels that differ between two files per the reference compare
// tool (-metric AE), or -1 when it cannot tell.
long magickDifferentPixels(const std::string& a, const std::string& b);

// The top-left w x h pixels of an image as RGBA: 8-bit images through their
// colour table, alpha 255 unless the image has 32 bits.
Rgba rgbaOf(const ImageDesc& image, int w, int h);
// The top-left w x h values of an 8-bit (alpha) image as one byte each.
std::vector<uint8_t> bytesOf(const ImageDesc& image, int w, int h);
// Fills a 24- or 32-bit image of the picture's size from it.
void fillImage(ImageDesc& image, const Rgba& picture);

// "" when equal (each channel within `tolerance`), else the number of
// differing pixels and the first of them. Alpha is ignored unless
// compareAlpha.
std::string diffRgba(const Rgba& expected, const Rgba& actual, bool compareAlpha,
                     int tolerance = 0);

// An image from allocimage, released with the object.
class ScopedImage {
 public:
  ScopedImage(int width, int height, int bits) : rc_(allocimage(&desc_, width, height, bits)) {}
  ~ScopedImage() { freeimage(&desc_); }
  ScopedImage(const ScopedImage&) = delete;
  ScopedImage& operator=(const ScopedImage&) = delete;

  int rc() const { return rc_; }
  ImageDesc* get() { return &desc_; }
  ImageDesc& operator*() { return desc_; }
  ImageDesc* operator->() { return &desc_; }

 private:
  ImageDesc desc_{};
  int rc_;
};

using ImageLoader = int32_t (*)(const char* name, ImageDesc* image);

// Loads `file` the way the graphics input does (an image one column wider
// than the picture) at 8 bits when `indexed`, and at 24 and 32 bits always,
// and compares each with the reference decoding (alpha only at 32 bits, and
// only when `alpha`). Also checks that the spare column keeps its bytes and
// that a colour file is refused by an 8-bit image. "" when all is well.
// Channels may differ by up to `tolerance`.
std::string checkLoaderAgainstMagick(const std::string& file, ImageLoader load, bool indexed,
                                     bool alpha, bool autoOrient = false, int tolerance = 0);

// Little-endian byte appenders for hand-made files.
void putLe16(std::vector<uint8_t>& out, uint32_t v);
void putLe32(std::vector<uint8_t>& out, uint32_t v);

// What a call cost in a child process.
struct ChildRun {
  bool finished = false;    // the child returned the call's result (no crash, not killed)
  int status = 0;           // the call's result
  double cpuSeconds = 0;    // user and system time of the call
  uint64_t peakGrowth = 0;  // resident bytes the call added at its peak
};

// Runs `call` in a forked child and reports what it returned and cost. With
// `addressSpace` above 0 the child's address space may grow by at most that
// many bytes while it runs (RLIMIT_AS), so that allocations beyond it fail.
// The child is killed after `wallSeconds`.
ChildRun runInChild(const std::function<int()>& call, uint64_t addressSpace, int wallSeconds);

// True in builds with AddressSanitizer, whose shadow memory and quarantine
// make address-space limits and resident sizes meaningless.
bool builtWithAddressSanitizer();

}  // namespace qovtest
