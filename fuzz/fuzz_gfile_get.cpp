// Opens the input as a ".raw" file (so raw frame files, RLA images and still
// images all reach their readers) and pulls a few frames through GFileGet in
// two settings: 32-bit output scaled up with every filter on, and 8-bit
// output into part of the palette with the pre-dither. Between them the
// handle is reset, so the skip and the re-read run too.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qovutil.h"

namespace {

// Headers may promise frames far larger than the bytes behind them; the
// readers cope, but a replay should not spend its time clearing gigabytes.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;
// Nor should it gather palettes over millions of empty frames.
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 22;
constexpr uint32_t kPaletteInterval = 4;

void pull(const char* input, uint32_t flags, int32_t width, uint32_t first, uint32_t preDither,
          uint32_t paletteFirst, uint32_t paletteCount) {
  GFile* g =
      GFileOpen(input, flags, 0, 0, 0, 0, width, width, -1, 2, 0, 0, first, 0, kPaletteInterval,
                paletteFirst, paletteCount, 0, 1, preDither, nullptr, nullptr, nullptr);
  if (!g) return;
  const uint64_t pixels = uint64_t{g->SourceWidth} * g->SourceHeight;
  const uint64_t scaled = uint64_t{g->ScaledWidth} * g->ScaledHeight;
  if (pixels <= kMaxPixels && scaled <= kMaxPixels &&
      pixels * std::min<uint64_t>(g->Frames, kPaletteInterval + 3) <= kMaxFramePixels) {
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < 3; ++k)
        GFileGet(g, 1, 0x10000000u | 3000, 20, 120, 1.5f, 8);
      GFileReset(g);
    }
  }
  GFileClose(g);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.raw", data, size);
  if (path.empty()) return 0;
  // 32-bit, half again as large, deinterlaced by blending, alpha kept.
  pull(path.c_str(), GFILE_KEEP_ALPHA | GFILE_FIELD_FIRST | GFILE_FIELD_BLEND, -2500, 2, 2, 0, 256);
  // 8-bit into entries 16-79, static colours, pre-dither always.
  pull(path.c_str(), 1, 0, 0, 1, 16, 64);
  return 0;
}
