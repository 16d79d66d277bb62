// Palette chunks against a palette whose colour i is (i, 255 - i, i ^ 0x55).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "quintor/quint_codec.h"

namespace {

using Palette = std::array<uint8_t, 768>;

// In each colour the three components differ and no two colours match, so a wrong index or swapped
// components show up: colour 16 is (16, 239, 69).
Palette start() {
  Palette p;
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<uint8_t>(i);
    p[3 * i + 1] = static_cast<uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<uint8_t>(i ^ 0x55);
  }
  return p;
}

// Sets colour i of p to colour `from` of the starting palette.
void copyStart(Palette& p, int i, int from) {
  // Builds a fresh palette rather than reading p, so that colours a case has already changed never
  // serve as a source.
  const Palette s = start();
  for (int k = 0; k < 3; ++k)
    p[3 * i + k] = s[3 * from + k];
}

// Takes final 8-bit components, after the scaling that chunk values go through.
void set(Palette& p, int i, uint8_t r, uint8_t g, uint8_t b) {
  p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
}

TEST(QuintPalette, ChunksKeepCopyAndSetColours) {
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    std::function<void(Palette&)> expect;  // applied to the starting palette
  };
  // Bytes from 0x80 keep (low 7 bits + 1) colours, 0x40 to 0x7F copy (low 6 bits + 1) from the
  // index in the next byte, and lower ones start a three-byte literal. A component v becomes v <<
  // 2 | v >> 4, so 0x20 gives 0x82.
  const Case cases[] = {
      {"128 and 128 kept", {0xFF, 0xFF}, [](Palette&) {}},
      {"a literal, then 128 and 127 kept",
       {0x3F, 0x00, 0x3F, 0xFF, 0xFE},
       [](Palette& p) { set(p, 0, 255, 0, 255); }},
      {"3 copied from 16",
       {0x42, 0x10, 0xFF, 0xFF},
       [](Palette& p) {
         for (int i = 0; i < 3; ++i)
           copyStart(p, i, 16 + i);
       }},
      {"copies read the palette as it was before the chunk",
       {0x01, 0x02, 0x03, 0x40, 0x00, 0xFF, 0xFF},
       [](Palette& p) {
         set(p, 0, 0x04, 0x08, 0x0C);
         // Colour 1 gets the old colour 0, (0, 255, 0x55), not the (4, 8, 12) just set.
         copyStart(p, 1, 0);
       }},
      {"6-bit values scale to 8 bits",
       {0x10, 0x20, 0x01, 0xFF, 0xFE},
       [](Palette& p) { set(p, 0, 0x41, 0x82, 0x04); }},
      {"a copy past colour 255 is cut",
       {0xFF, 0xFE, 0x7F, 0xF0},
       [](Palette& p) { copyStart(p, 255, 240); }},
      {"a copy past the old copy's end is cut, the rest kept",
       {0x7F, 0xF0, 0xFF, 0xBF},
       [](Palette& p) {
         // Only 240 to 255 exist to copy, yet the position moves on by all 64: 64 + 128 + 64 kept
         // reaches 256, so no black literals follow.
         for (int i = 0; i < 16; ++i)
           copyStart(p, i, 240 + i);
       }},
      {"literal components above 63 keep their low 6 bits",
       {0x3F, 0xFF, 0x41, 0xFF, 0xFE},
       [](Palette& p) { set(p, 0, 255, 255, 4); }},
      {"a short chunk reads zeros: black literals to the end",
       {0x3F, 0x00, 0x3F, 0x80},
       [](Palette& p) {
         set(p, 0, 255, 0, 255);
         // Colour 1 is kept by 0x80; from colour 2 on, each missing byte reads as 0, a literal's
         // start.
         for (int i = 2; i < 256; ++i)
           set(p, i, 0, 0, 0);
       }},
      {"an empty chunk makes every colour black", {}, [](Palette& p) { p.fill(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Palette want = start();
    c.expect(want);
    // Kept colours must come from the palette passed in, so it starts out filled.
    Palette got = start();
    // An exactly sized copy: the sanitizer sees a read past the chunk.
    const std::vector<uint8_t> chunk(c.chunk);
    qov::quintor::QuintApplyPalette(got.data(), chunk.data(), chunk.data() + chunk.size());
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(std::equal(got.begin() + 3 * i, got.begin() + 3 * i + 3, want.begin() + 3 * i))
          << "colour " << i << ": " << int(got[3 * i]) << "," << int(got[3 * i + 1]) << ","
          << int(got[3 * i + 2]);
  }
}

}  // namespace
