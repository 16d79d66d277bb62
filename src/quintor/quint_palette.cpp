// Palette chunks: runs of kept colours, runs copied from elsewhere in the
// palette as it was before the chunk, and literal 6-bit colours.
#include <algorithm>
#include <cstring>

#include "quintor/quint_codec.h"

namespace qov::quintor {

void QuintApplyPalette(uint8_t palette[768], const uint8_t* chunk, const uint8_t* end) {
  uint8_t old[768];
  std::memcpy(old, palette, sizeof old);
  const uint8_t* p = chunk;
  if (!p || end < p) end = p;
  auto next = [&]() -> uint32_t { return p < end ? *p++ : 0; };
  // Six bits to eight: 0 stays 0, 63 becomes 255.
  auto scale = [](uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };

  uint32_t i = 0;
  while (i < 256) {
    const uint32_t b = next();
    if (b & 0x80) {
      // Colours i.. keep their old values, which they still hold.
      i += (b & 0x7F) + 1;
    } else if (b & 0x40) {
      const uint32_t n = (b & 0x3F) + 1;
      const uint32_t source = next();
      // A copy is cut at the palette's end and at the old copy's end; the
      // colours it does not reach keep their values.
      const uint32_t copied = std::min({n, 256 - i, 256 - source});
      std::memcpy(palette + 3 * i, old + 3 * source, 3 * copied);
      i += n;
    } else {
      // Literal components above 63 lose their top bits.
      palette[3 * i] = scale(b & 0x3F);
      palette[3 * i + 1] = scale(next() & 0x3F);
      palette[3 * i + 2] = scale(next() & 0x3F);
      ++i;
    }
  }
}

}  // namespace qov::quintor
