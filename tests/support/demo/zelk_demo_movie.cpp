// Writes a small Zelk movie with pictures and sound for the sample run:
// 160 x 96 at 15 frames a second for two seconds, a gradient background with
// a striped band, a red square that travels across it and back, and a
// stereo tone. Key frames repaint everything; the frames between leave the
// background as it was (skip blocks) and repaint only where the square was
// and is. Usage: zelk_demo_movie <output.zlk>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "support/zelk_file.h"
#include "support/zelk_movies.h"
#include "support/zelk_video_writer.h"

namespace {

using namespace qovtest;

constexpr uint32_t kWidth = 160, kHeight = 96, kRate = 15, kFrames = 30, kKeyEvery = 15;
constexpr uint32_t kSquareBand = 4;  // the square covers luma bands 4 and 5

ZelkBlock fill(uint8_t colour) {
  ZelkBlock b;
  b.type = kZelkFill;
  b.colour = colour;
  return b;
}

// The background of luma block (column, band): a diagonal gradient, with a
// band of stripes (pattern blocks) at the bottom.
ZelkBlock lumaBackground(uint32_t column, uint32_t band, uint32_t bands) {
  if (band + 1 == bands) {
    ZelkBlock b;
    b.type = kZelkPattern;
    b.colours = {40, 200};
    for (uint32_t row = 0; row < 8; ++row)
      b.pattern[row] = static_cast<uint8_t>(0x0F << ((row + column) % 4));
    return b;
  }
  return fill(static_cast<uint8_t>(30 + column * 7 + band * 9));
}

// The square's left luma column in frame f (from 1): across and back, two
// columns a frame so that it stays on one chroma block.
uint32_t squareColumn(uint32_t f, uint32_t columns) {
  const uint32_t span = columns / 2 - 1;
  const uint32_t step = (f - 1) % (2 * span);
  return 2 * (step < span ? step : 2 * span - step);
}

ZelkFrameDesc frameOf(const ZelkVideoFormat& format, uint32_t f) {
  const bool key = (f - 1) % kKeyEvery == 0;
  ZelkBlock skip;
  skip.type = kZelkSkip;
  ZelkFrameDesc d = zelkUniformFrame(format, key ? fill(0) : skip);
  d.key = key;
  const uint32_t columns = format.lumaColumns(), bands = format.lumaBands();
  const uint32_t now = squareColumn(f, columns);
  const uint32_t before = f > 1 ? squareColumn(f - 1, columns) : now;
  for (uint32_t band = 0; band < bands; ++band)
    for (uint32_t column = 0; column < columns; ++column) {
      const bool square =
          band >= kSquareBand && band < kSquareBand + 2 && column >= now && column < now + 2;
      const bool uncovered =
          band >= kSquareBand && band < kSquareBand + 2 && column >= before && column < before + 2;
      if (square)
        d.luma.at(column, band) = fill(120);
      else if (key || uncovered)
        d.luma.at(column, band) = lumaBackground(column, band, bands);
    }
  // Chroma is repainted every frame: blue to the left, red to the right, and
  // a red square.
  for (uint32_t band = 0; band < format.chromaBands(); ++band)
    for (uint32_t column = 0; column < format.chromaColumns(); ++column) {
      const bool square = band == kSquareBand / 2 && column == now / 2;
      d.chroma1.at(column, band) =
          fill(static_cast<uint8_t>(square ? 220 : 100 + column * 6));  // red-driving
      d.chroma2.at(column, band) =
          fill(static_cast<uint8_t>(square ? 90 : 170 - column * 6));  // blue-driving
    }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelk_demo_movie <output.zlk>\n");
    return 2;
  }
  try {
    ZelkVideoFormat format;
    format.width = kWidth;
    format.height = kHeight;
    std::vector<ZelkFrameDesc> frames;
    for (uint32_t f = 1; f <= kFrames; ++f)
      frames.push_back(frameOf(format, f));
    ZelkMovie m = zelkVideoMovie(format, frames);
    m.rateNumerator = kRate;
    m.rateDenominator = 1;
    const ZelkSound sound =
        zelkToneTrack(22050, 2, false, kFrames, static_cast<double>(kFrames) / kRate);
    m.tracks.push_back(sound.entry);
    for (uint32_t f = 0; f < kFrames; ++f)
      m.frames[f].packets.push_back(f < sound.packets.size() ? sound.packets[f] : Bytes{});
    const Bytes file = zelkFile(m);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "zelk_demo_movie: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelk_demo_movie: %s\n", e.what());
    return 1;
  }
  return 0;
}
