/*
 * Serialises a picture sequence into one byte vector: a tag, four little-endian 32-bit words, then
 * records in frame order. Each record opens with a word, 0 for a palette and 1 for pixels. The
 * sample generator fills the same description that the builder reads, and the file variant only
 * stores the builder's result.
 */
#include "support/raw_writer.h"

#include "support/tempdir.h"

namespace qovtest {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> rawGreyPalette() {
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < 256; ++i)
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
  return palette;
}

RawImage rawSample(uint32_t width, uint32_t height, uint32_t frames, int32_t period) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.period = period;
  for (uint32_t f = 0; f < frames; ++f) {
    RawFrame frame;
    if (f == 0) frame.palette = rawGreyPalette();
    frame.pixels.resize(size_t{width} * height);
    // The sum wraps at 256: index 40 of frame 1 gives 280 + 31 = 311, stored as 55.
    for (size_t i = 0; i < frame.pixels.size(); ++i)
      frame.pixels[i] = static_cast<uint8_t>(i * 7 + f * 31);
    image.frames.push_back(std::move(frame));
  }
  return image;
}

std::vector<uint8_t> rawBuild(const RawImage& image) {
  std::vector<uint8_t> out{'R', 'A', 'W', 'B'};
  // A field of 0 or more is written as given, even when it disagrees with the frames that follow.
  const uint32_t count = image.frameCountField >= 0 ? static_cast<uint32_t>(image.frameCountField)
                                                    : static_cast<uint32_t>(image.frames.size());
  put32(out, count);
  put32(out, image.width);
  put32(out, image.height);
  put32(out, static_cast<uint32_t>(image.period));
  const size_t frameBytes = size_t{image.width} * image.height;
  for (const RawFrame& frame : image.frames) {
    if (!frame.palette.empty()) {
      put32(out, 0);
      std::vector<uint8_t> palette(frame.palette);
      // Pads or cuts the copy to 768 bytes, since the record carries no length.
      palette.resize(768);
      out.insert(out.end(), palette.begin(), palette.end());
    }
    put32(out, 1);
    std::vector<uint8_t> pixels(frame.pixels);
    pixels.resize(frameBytes);
    out.insert(out.end(), pixels.begin(), pixels.end());
  }
  return out;
}

std::string rawWrite(const std::string& path, const RawImage& image) {
  writeFile(path, rawBuild(image));
  return path;
}

}  // namespace qovtest
