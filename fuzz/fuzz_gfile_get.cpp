// Opens the input as a ".raw" file (so raw frame files, RLA images and still
// images all reach their readers) and pulls a few frames through GFileGet in
// three settings: 32-bit output scaled up with every filter on; 8-bit output
// into the static colours with the pre-dither, so the palette source runs
// ahead and gathers its colours but leaves the quantiser nothing to place
// (fuzz_palette covers that); and, for a source with indexed frames, 8-bit
// output through its own palette. Between rounds the handle is reset, so the
// skip and the re-read run too.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qovutil.h"

namespace {

// Headers may promise frames far larger than the bytes behind them. The
// readers' own targets decode large pictures; here every frame passes the
// filters, the scaler and the conversion several times over, so only small
// ones are pulled, or a run would spend its time on a few big pictures.
constexpr uint64_t kMaxPixels = uint64_t{1} << 10;
// Nor should it gather palettes over many frames.
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 12;
constexpr uint32_t kPaletteInterval = 4;
// An interval from 32000 up hands an indexed source's palette through.
constexpr uint32_t kOwnPaletteInterval = 65536;

struct Pull {
  uint32_t flags;
  int32_t width;
  uint32_t first;
  uint32_t paletteInterval;
  uint32_t paletteFirst, paletteCount;
  uint32_t staticColours;  // 1: entries 0-9 and 246-255; 2: none
  uint32_t preDither;
  bool indexedOnly;  // pulled only when the source's frames are indexed
  bool filters;      // every filter on; any of them makes the frame at hand 32-bit
  int rounds;        // reads of the first frames, with a reset after each
};

void pull(const char* input, const Pull& p) {
  GFile* g = GFileOpen(input, p.flags, 0, 0, 0, 0, p.width, p.width, -1, 2, 0, 0, p.first, 0,
                       p.paletteInterval, p.paletteFirst, p.paletteCount, 0, p.staticColours,
                       p.preDither, nullptr, nullptr, nullptr);
  if (!g) return;
  const uint64_t pixels = uint64_t{g->SourceWidth} * g->SourceHeight;
  const uint64_t scaled = uint64_t{g->ScaledWidth} * g->ScaledHeight;
  if (pixels <= kMaxPixels && scaled <= kMaxPixels &&
      pixels * std::min<uint64_t>(g->Frames, kPaletteInterval + 3) <= kMaxFramePixels &&
      (!p.indexedOnly || g->NativeDepth <= 8)) {
    for (int round = 0; round < p.rounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        if (p.filters) {
          GFileGet(g, 1, 0x10000000u | 3000, 20, 120, 1.5f, 8);
        } else {
          GFileGet(g, 0, 0, 0, 100, 1.0f, 0);
        }
      }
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
  pull(path.c_str(), {GFILE_KEEP_ALPHA | GFILE_FIELD_FIRST | GFILE_FIELD_BLEND, -2500, 2,
                      kPaletteInterval, 0, 256, 1, 2, false, true, 2});
  // 8-bit into entries 0-9, all static colours, pre-dither always.
  pull(path.c_str(), {1, 0, 0, kPaletteInterval, 0, 10, 1, 1, false, false, 1});
  // 8-bit through the source's own palette over every entry, unfiltered.
  pull(path.c_str(), {1, 0, 0, kOwnPaletteInterval, 0, 256, 2, 2, true, false, 2});
  return 0;
}
