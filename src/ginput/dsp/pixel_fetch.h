// Pixel fetch rules of the frame pipeline: every processing stage reads the
// frame at hand through the rule of its depth and sees 32-bit 0xAARRGGBB
// values (bytes blue, green, red, alpha in memory).
//
//   depth 16   5-5-5 pixel, each channel shifted left by 3 (low bits zero,
//              no replication), alpha 0
//   depth 24   3 bytes blue, green, red, alpha 0
//   depth 32   the word as it is
//   any other  red, green, blue of the frame's palette at the byte's index,
//              alpha 0 (4-bit frames are read one byte per pixel too)
//
// A 24-bit fetch reads exactly 3 bytes, so 24-bit buffers need no slack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/pixel_rows.h"

namespace qov::ginput {

// A frame as the pipeline stages read it. `pitch` is the byte distance from
// one row to the next one down the picture; it is negative for a bottom-up
// image, where `start` points at the last row in memory (the top row).
struct FrameView {
  const uint8_t* start = nullptr;
  int32_t pitch = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 32;
  const uint8_t* palette768 = nullptr;  // red, green, blue per index; depth 8 and other

  const uint8_t* row(uint32_t y) const { return start + static_cast<ptrdiff_t>(pitch) * y; }
};

// A 32-bit frame a stage writes; its width and height are those of the frame
// it was made from unless the stage says otherwise.
struct Frame32 {
  uint8_t* start = nullptr;
  int32_t pitch = 0;

  uint8_t* row(uint32_t y) const { return start + static_cast<ptrdiff_t>(pitch) * y; }
};

enum class FetchKind { k555, k24, k32, kIndexed };

constexpr FetchKind fetchKindOf(uint32_t depth) {
  switch (depth) {
    case 16:
      return FetchKind::k555;
    case 24:
      return FetchKind::k24;
    case 32:
      return FetchKind::k32;
    default:
      return FetchKind::kIndexed;
  }
}

constexpr uint32_t bytesPerPixel(FetchKind kind) {
  switch (kind) {
    case FetchKind::k555:
      return 2;
    case FetchKind::k24:
      return 3;
    case FetchKind::k32:
      return 4;
    case FetchKind::kIndexed:
      break;
  }
  return 1;
}

// load32 and store32 (a pixel's 4 bytes as one word) come from the row
// copies.

inline uint32_t fetch555(const uint8_t* p) {
  const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
  return ((v & 0x7C00u) << 9) | ((v & 0x03E0u) << 6) | ((v & 0x001Fu) << 3);
}

inline uint32_t fetch24(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

inline uint32_t fetchIndexed(const uint8_t* p, const uint8_t* palette768) {
  const uint8_t* c = palette768 + 3 * size_t{p[0]};
  return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
}

// Pixel x of a row; `palette768` is read only by the indexed rule and must
// then be a full 768-byte table.
template <FetchKind kKind>
inline uint32_t fetchAt(const uint8_t* row, uint32_t x, const uint8_t* palette768) {
  const uint8_t* p = row + size_t{x} * bytesPerPixel(kKind);
  if constexpr (kKind == FetchKind::k555) {
    return fetch555(p);
  } else if constexpr (kKind == FetchKind::k24) {
    return fetch24(p);
  } else if constexpr (kKind == FetchKind::k32) {
    return load32(p);
  } else {
    return fetchIndexed(p, palette768);
  }
}

// An all-black palette for indexed frames that came without one.
inline const uint8_t* paletteOrBlack(const uint8_t* palette768) {
  static constexpr uint8_t kBlack[768] = {};
  return palette768 ? palette768 : kBlack;
}

template <FetchKind kKind>
struct FetchTag {
  static constexpr FetchKind kind = kKind;
};

// Calls fn(FetchTag<K>{}) with the rule K of `depth`, so the per-pixel loop
// inside fn is compiled once per rule.
template <typename Fn>
inline decltype(auto) withFetchKind(uint32_t depth, Fn&& fn) {
  switch (fetchKindOf(depth)) {
    case FetchKind::k555:
      return fn(FetchTag<FetchKind::k555>{});
    case FetchKind::k24:
      return fn(FetchTag<FetchKind::k24>{});
    case FetchKind::k32:
      return fn(FetchTag<FetchKind::k32>{});
    case FetchKind::kIndexed:
      break;
  }
  return fn(FetchTag<FetchKind::kIndexed>{});
}

// Pixels [x0, x0 + count) of row y of `frame` as 32-bit values.
inline void fetchRow(const FrameView& frame, uint32_t y, uint32_t x0, uint32_t count,
                     uint32_t* out) {
  const uint8_t* row = frame.row(y);
  const uint8_t* palette = paletteOrBlack(frame.palette768);
  withFetchKind(frame.depth, [&](auto tag) {
    constexpr FetchKind kKind = decltype(tag)::kind;
    for (uint32_t i = 0; i < count; ++i)
      out[i] = fetchAt<kKind>(row, x0 + i, palette);
  });
}

inline void fetchRow(const FrameView& frame, uint32_t y, uint32_t* out) {
  fetchRow(frame, y, 0, frame.width, out);
}

}  // namespace qov::ginput
