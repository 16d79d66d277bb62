// RLA header checks, record decoding and render-channel panels.
#include "rla/rla_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/byte_reader.h"

namespace qov::rla {

namespace {

constexpr size_t kProgramAt = 400;
constexpr size_t kProgramBytes = 64;

// Render channels by bit: letter in the program text and byte planes per pixel.
struct ChannelKind {
  char letter;
  uint32_t planes;
};
constexpr ChannelKind kChannels[] = {
    {'Z', 4}, {'E', 1}, {'O', 2}, {'U', 8}, {'N', 4}, {'R', 4}, {'C', 1},
    {'B', 3}, {'I', 2}, {'G', 3}, {'T', 3}, {'V', 8}, {'W', 3}, {'M', 2},
};
constexpr uint32_t kChannelCount = sizeof(kChannels) / sizeof(kChannels[0]);
// The most byte planes one channel decodes at once (texture coordinates).
constexpr uint32_t kMaxPlanes = 8;

// Extent of a window edge pair: |b - a| + 1 on the signed 16-bit coordinates.
uint32_t extent(uint16_t a, uint16_t b) {
  const int32_t from = static_cast<int16_t>(a);
  const int32_t to = static_cast<int16_t>(b);
  return static_cast<uint32_t>(std::abs(to - from)) + 1;
}

// Channel letters count from the first '(' of the program text to its end.
uint32_t parseChannels(const uint8_t* text) {
  uint32_t i = 0;
  while (i < kProgramBytes && text[i] != 0 && text[i] != '(')
    ++i;
  uint32_t bits = 0;
  if (i == kProgramBytes || text[i] != '(') return 0;
  for (++i; i < kProgramBytes && text[i] != 0; ++i)
    for (uint32_t b = 0; b < kChannelCount; ++b)
      if (text[i] == static_cast<uint8_t>(kChannels[b].letter)) bits |= 1u << b;
  return bits;
}

uint32_t extraPanels(uint32_t bits) {
  const bool z = bits & kDepth;
  const bool u = bits & kTexture;
  if ((bits & kNormal) || (z && u)) return 3;
  if (u) return 2;
  return z ? 1 : 0;
}

// Depth 0 and beyond (and NaN) is black, -1000 and nearer the camera white.
uint8_t depthByte(float d) {
  if (!(d < 0.0f)) return 0;
  if (d <= -1000.0f) return 255;
  const double v = std::nearbyint(-static_cast<double>(d) * 255.0 / 1000.0 + 0.5);
  return static_cast<uint8_t>(std::min(v, 255.0));
}

// [0, 1] onto 0-255; NaN gives 0.
uint8_t unitByte(float t) {
  if (!(t > 0.0f)) return 0;
  if (t >= 1.0f) return 255;
  const double v = std::nearbyint(static_cast<double>(t) * 255.0 + 0.5);
  return static_cast<uint8_t>(std::min(v, 255.0));
}

uint32_t planesToWord(const uint8_t* const* planes, uint32_t x) {
  return uint32_t{planes[0][x]} << 24 | uint32_t{planes[1][x]} << 16 | uint32_t{planes[2][x]} << 8 |
         planes[3][x];
}

float planesToFloat(const uint8_t* const* planes, uint32_t x) {
  const uint32_t bits = planesToWord(planes, x);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Decodes one record's runs into plane[0, width). A run cut by the end of
// the bytes gives what is there; bytes the runs do not cover stay 0.
void decodeRecord(std::span<const uint8_t> runs, uint8_t* plane, uint32_t width) {
  std::memset(plane, 0, width);
  ByteReader r(runs);
  uint32_t x = 0;
  while (!r.atEnd() && x < width) {
    const auto c = static_cast<int8_t>(r.u8());
    if (c < 0) {
      const size_t count = std::min(static_cast<size_t>(-c), r.left());
      const size_t used = std::min<size_t>(count, width - x);
      std::memcpy(plane + x, r.take(count), used);
      x += static_cast<uint32_t>(used);
    } else {
      const uint8_t value = r.u8();
      if (!r.ok()) break;
      const uint32_t used = std::min<uint32_t>(static_cast<uint32_t>(c) + 1, width - x);
      std::memset(plane + x, value, used);
      x += used;
    }
  }
}

}  // namespace

std::optional<Layout> parseHeader(std::span<const uint8_t> header) {
  if (header.size() < kHeaderBytes) return std::nullopt;
  const uint8_t* h = header.data();
  const uint16_t revision = loadBe16(h + 26);
  if (loadBe16(h + 20) != 3 || (revision != 0xFFFE && revision != 0xFFFD) ||
      loadBe16(h + 658) != 8 || loadBe16(h + 662) != 8)
    return std::nullopt;
  Layout l;
  l.width = extent(loadBe16(h + 8), loadBe16(h + 10));
  l.height = extent(loadBe16(h + 12), loadBe16(h + 14));
  l.bottomUp = static_cast<int16_t>(loadBe16(h + 12)) < static_cast<int16_t>(loadBe16(h + 14));
  l.channels = parseChannels(h + kProgramAt);
  l.totalWidth = l.width * (extraPanels(l.channels) + 1);
  l.hasMatte = loadBe16(h + 22) != 0;
  return l;
}

size_t rowScratchBytes(const Layout& l) {
  return size_t{kMaxPlanes} * l.width;
}

void decodeRow(const Layout& l, RecordSource& records, uint8_t* out, uint8_t* scratch) {
  const uint32_t w = l.width;
  const size_t want = recordBytesUsed(l);
  uint8_t* plane[kMaxPlanes];
  for (uint32_t i = 0; i < kMaxPlanes; ++i)
    plane[i] = scratch + size_t{i} * w;
  auto pixel = [&](uint32_t panel, uint32_t x) -> uint8_t* {
    return out + (size_t{panel} * w + x) * 4;
  };

  // Colour into bytes 2, 1, 0 (red, green, blue), the matte into byte 3.
  const uint32_t colourPlanes = l.hasMatte ? 4 : 3;
  static constexpr uint32_t kColourByte[4] = {2, 1, 0, 3};
  for (uint32_t c = 0; c < colourPlanes; ++c) {
    decodeRecord(records.next(want), plane[0], w);
    for (uint32_t x = 0; x < w; ++x)
      pixel(0, x)[kColourByte[c]] = plane[0][x];
  }

  const bool hasDepth = l.channels & kDepth;
  for (uint32_t bit = 0; bit < kChannelCount; ++bit) {
    const uint32_t mask = 1u << bit;
    if (!(l.channels & mask)) continue;
    const uint32_t n = kChannels[bit].planes;
    if (mask != kDepth && mask != kTexture && mask != kNormal) {
      for (uint32_t i = 0; i < n; ++i)
        records.next(0);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i)
      decodeRecord(records.next(want), plane[i], w);
    if (mask == kDepth) {
      for (uint32_t x = 0; x < w; ++x)
        pixel(1, x)[3] = depthByte(planesToFloat(plane, x));
    } else if (mask == kTexture) {
      const uint32_t firstPanel = hasDepth ? 3 : 2;
      const uint32_t secondPanel = hasDepth ? 2 : 1;
      for (uint32_t x = 0; x < w; ++x) {
        pixel(firstPanel, x)[3] = unitByte(planesToFloat(plane, x));
        pixel(secondPanel, x)[3] = unitByte(planesToFloat(plane + 4, x));
      }
    } else {
      // Three 10-bit components at bits 22-31, 12-21 and 2-11; each panel
      // shows a component's top 8 bits.
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t word = planesToWord(plane, x);
        pixel(1, x)[0] = static_cast<uint8_t>(word >> 24);
        pixel(2, x)[0] = static_cast<uint8_t>(word >> 14);
        pixel(3, x)[0] = static_cast<uint8_t>(word >> 4);
      }
    }
  }
}

}  // namespace qov::rla
