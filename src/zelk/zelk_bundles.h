// The state of one Zelk plane's decoding: its bit reader, code descriptions
// and nine bundles (value streams refilled at band starts), and the planes
// it writes and reads. Blocks take their values from the bundles; a bundle
// asked for a value it does not have gives 0 and marks the plane bad.
#pragma once

#include <cstdint>

#include "zelk/zelk_bits.h"
#include "zelk/zelk_block_kernels.h"
#include "zelk/zelk_codes.h"
#include "zelk/zelk_stage_clock.h"

namespace qov::zelk {

enum ZelkBundleKind : uint32_t {
  kBlockTypes,
  kSubTypes,
  kColours,
  kPatterns,
  kXOffsets,
  kYOffsets,
  kIntraDc,
  kInterDc,
  kRuns,
  kBundleCount
};

struct ZelkBundle {
  uint8_t* bytes = nullptr;   // values of the byte bundles
  int16_t* words = nullptr;   // values of the DC bundles
  uint32_t pos = 0, end = 0;  // read position and end of the last refill
  uint32_t limit = 0;         // N: the most values one refill may bring
  uint32_t countBits = 0;     // width of the count field
  bool ended = false;         // a count of 0 ended its refilling
};

// Bytes of bundle buffers for planes up to `width` pixels wide (a multiple
// of 16): N + 1 values of each bundle.
uint64_t zelkBundleScratchBytes(uint32_t width);

struct ZelkPlaneDecoder {
  ZelkBits bits;
  ZelkCodeDescription codes[kBundleCount];  // the DC entries are not used
  ZelkCodeDescription high[16];             // colour high nibbles, by the last high nibble
  uint32_t lastHigh = 0;
  bool oldColours = false;  // the colour form of versions f, g and h
  bool bad = false;         // invalid data met (a bundle ran dry, a count past N)
  ZelkBundle bundles[kBundleCount];

  uint8_t* plane = nullptr;       // the new plane
  const uint8_t* prev = nullptr;  // the previous picture's plane (may be the same)
  uint32_t width = 0, height = 0, pitch = 0;
  const ZelkBlockKernels* kernels = &zelkBlockKernelsFor(true);
  ZelkStageClock* clock = nullptr;  // null unless the caller times the stages

  // Lays the bundles out in `scratch` (sized for `scratchWidth`) and sets
  // their limits and count widths from this plane's width.
  void setUp(uint8_t* scratch, uint32_t scratchWidth);
  // Reads the code descriptions at the plane's start.
  void readDescriptions();
  // Refills, at a band's start, every bundle that has run dry.
  void refill();

  uint32_t next(ZelkBundleKind k) {
    ZelkBundle& b = bundles[k];
    if (b.pos < b.end) return b.bytes[b.pos++];
    bad = true;
    return 0;
  }
  int32_t nextSigned(ZelkBundleKind k) { return static_cast<int8_t>(next(k)); }
  int16_t nextDc(ZelkBundleKind k) {
    ZelkBundle& b = bundles[k];
    if (b.pos < b.end) return b.words[b.pos++];
    bad = true;
    return 0;
  }

 private:
  // Types (with the repeat symbols 12-15) and runs (without): a fill bit
  // and one 4-bit value, or a symbol per value.
  void fillTypes(ZelkBundle& b, const ZelkCodeDescription& d, uint32_t count, bool repeats);
  void fillColours(ZelkBundle& b, uint32_t count);
  void fillOffsets(ZelkBundle& b, const ZelkCodeDescription& d, uint32_t count);
  void fillDc(ZelkBundle& b, uint32_t count, bool signedFirst);
  uint32_t colour();
};

}  // namespace qov::zelk
