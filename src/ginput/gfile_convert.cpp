/*
 * Turns the cropped frame at hand into rows of OutBuffer, as 32-bit pixels or palette indexes.
 * deliverFrame drives it: prepareConverter picks the conversion and refreshes the palette state,
 * ensureOutBuffer allocates on first use, and copyWindow runs a RowConverter over the visible
 * rows. The order matters, because the row loops use the tables without checking that they exist
 * or are current. RemapTable and ColourCache stay in the GFile between frames, so an unchanged
 * palette costs a comparison instead of a rebuild.
 */
#include "ginput/gfile_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ginput/dsp/pixel_fetch.h"
#include "ginput/gfile_stages.h"
#include "qovutil/memory.h"
#include "util/pixel_rows.h"

namespace qov::ginput {

const uint8_t kStaticColours[20][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
    {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
    {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// Entries 10-245 are left alone. For example i = 10 lands on entry 246, byte offset 738.
void writeStaticColours(uint8_t* palette768) {
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t entry = i < 10 ? i : 236 + i;  // 0-9, then 246-255
    std::memcpy(palette768 + 3 * entry, kStaticColours[i], 3);
  }
}

// The local static is built once even when threads race for the first call. The largest entry is
// 63 * 63 = 3969, so 16 bits are enough.
const uint16_t* squaredDifferences() {
  static const std::array<uint16_t, 4096> table = [] {
    std::array<uint16_t, 4096> t{};
    for (int a = 0; a < 64; ++a) {
      for (int b = 0; b < 64; ++b)
        t[64 * a + b] = static_cast<uint16_t>((a - b) * (a - b));
    }
    return t;
  }();
  return table.data();
}

PaletteRange paletteRange(const GFile& g) {
  const uint32_t first = std::min<uint32_t>(g.PaletteFirst, 256);
  // The sum is taken in 64 bits so that a huge PaletteCount cannot wrap to a small end. First 10
  // with count 300 gives [10, 256); first 300 gives the empty range [256, 256).
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + g.PaletteCount, 256);
  return PaletteRange{first, static_cast<uint32_t>(end)};
}

void buildRemapTable(const uint8_t* sourcePalette768, const uint8_t* palette768, PaletteRange range,
                     uint8_t* table256) {
  const uint32_t n = range.end > range.first ? range.end - range.first : 0;
  for (uint32_t j = 0; j < 256; ++j) {
    if (n == 0) {
      table256[j] = static_cast<uint8_t>(j);
      continue;
    }
    const int r = sourcePalette768[3 * j];
    const int gr = sourcePalette768[3 * j + 1];
    const int b = sourcePalette768[3 * j + 2];
    // Starting at j lets an entry with the same index and colour score 0 at once, which ends the
    // search after one step.
    const uint32_t start = (j >= range.first && j < range.end) ? j : range.first;
    uint32_t best = UINT32_MAX;
    uint32_t bestEntry = start;
    uint32_t e = start;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* c = palette768 + 3 * e;
      const int dr = r - c[0], dg = gr - c[1], db = b - c[2];
      // The factor 256 outweighs the largest index distance, 255, so distance only settles ties
      // between equal colour errors. An exact colour 200 entries away scores 200 and beats a
      // neighbour that is off by one in one channel, which scores 257. The maximum, 256 * 3 * 255
      // * 255 + 255, fits 32 bits.
      const uint32_t score =
          256 * static_cast<uint32_t>(dr * dr + dg * dg + db * db) + (j > e ? j - e : e - j);
      if (score < best) {
        best = score;
        bestEntry = e;
        if (score == 0) break;
      }
      // Wraps inside the range, so the n steps visit every entry once wherever the search began.
      if (++e == range.end) e = range.first;
    }
    table256[j] = static_cast<uint8_t>(bestEntry);
  }
}

uint8_t nearestEntry(uint32_t key, const uint8_t* palette768, PaletteRange range) {
  const uint16_t* d = squaredDifferences();
  // Each channel becomes the start of a 64-entry row in the table of squares, so scoring needs
  // three lookups and no multiplication. The key must be below 2^18, or the red row would lie
  // outside the table.
  const uint32_t r = (key >> 12) * 64;
  const uint32_t gr = ((key >> 6) & 63) * 64;
  const uint32_t b = (key & 63) * 64;
  uint32_t best = UINT32_MAX;
  uint32_t bestEntry = 0;
  for (uint32_t e = range.first; e < range.end; ++e) {
    const uint8_t* c = palette768 + 3 * e;
    // Palette bytes are cut to 6 bits like the key. Entries that differ only in the low two bits
    // of a channel therefore tie, and the lower index wins.
    const uint32_t score = d[r + (c[0] >> 2)] + d[gr + (c[1] >> 2)] + d[b + (c[2] >> 2)];
    if (score < best) {
      best = score;
      bestEntry = e;
      if (score == 0) break;
    }
  }
  return static_cast<uint8_t>(bestEntry);
}

bool takesSourcePalette(const GFile& g) {
  return g.PaletteFile[0] == 0 && g.PaletteMode == 0 && g.FrameDepth <= 8 &&
         g.PaletteInterval >= 32000;
}

namespace {

// Behind each table its block keeps the inputs it was built from.
constexpr uint32_t kRemapBytes = 256;
// 256 table bytes, then the source palette, Palette and the two range bounds: 1800 bytes in all.
// The order must match what TableInputs::store writes.
constexpr uint32_t kRemapBlockBytes = kRemapBytes + 768 + 768 + 8;
constexpr uint32_t kCacheBytes = kColourCacheEntries * 2;
constexpr uint32_t kCacheBlockBytes = kCacheBytes + 768 + 8;

// Writes (or compares with) the inputs of a table: optionally the source
// palette, Palette's range and the range itself.
class TableInputs {
 public:
  // The range is fixed here, but the palettes are read through the record when store runs. Palette
  // has to be final by the time matches or store is called.
  TableInputs(const GFile& g, bool withSource) : g_(g), range_(paletteRange(g)) {
    if (withSource) source_ = g.SourcePalette;
  }
  uint32_t bytes() const { return (source_ ? 768 : 0) + 768 + 8; }

  void store(uint8_t* at) const {
    if (source_) {
      std::memcpy(at, source_, 768);
      at += 768;
    }
    // Entries outside the range are stored as zeros, so a change to them does not force a rebuild.
    std::memset(at, 0, 768);
    std::memcpy(at + 3 * range_.first, g_.Palette + 3 * range_.first,
                3 * size_t{range_.end - range_.first});
    // The bounds are kept as well because the zero fill hides them: a range that grows by one
    // black entry would leave the same palette bytes.
    std::memcpy(at + 768, &range_.first, 4);
    std::memcpy(at + 772, &range_.end, 4);
  }

  bool matches(const uint8_t* at) const {
    uint8_t now[768 + 768 + 8];
    store(now);
    // Compares bytes() rather than the whole buffer, since without a source palette the last 768
    // bytes of it are not written.
    return std::memcmp(at, now, bytes()) == 0;
  }

  PaletteRange range() const { return range_; }

 private:
  const GFile& g_;
  PaletteRange range_;
  const uint8_t* source_ = nullptr;
};

template <class T>
void release(T*& block) {
  utilfree(block);
  block = nullptr;
}

bool updateRemapTable(GFile& g) {
  const TableInputs inputs(g, true);
  // Comparing contents means that code which changes a palette need not flag the table as stale.
  if (g.RemapTable && inputs.matches(g.RemapTable + kRemapBytes)) return true;
  if (!g.RemapTable) {
    g.RemapTable = static_cast<uint8_t*>(utilmalloc(kRemapBlockBytes));
    if (!g.RemapTable) return false;
  }
  // Indexed frames do not use ColourCache, so its half megabyte is given back. prepareConverter
  // drops RemapTable in the opposite case.
  release(g.ColourCache);
  buildRemapTable(g.SourcePalette, g.Palette, inputs.range(), g.RemapTable);
  inputs.store(g.RemapTable + kRemapBytes);
  return true;
}

bool updateColourCache(GFile& g) {
  const TableInputs inputs(g, false);
  if (g.ColourCache && inputs.matches(g.ColourCache + kCacheBytes)) return true;
  if (!g.ColourCache) {
    g.ColourCache = static_cast<uint8_t*>(utilmalloc(kCacheBlockBytes));
    if (!g.ColourCache) return false;
  }
  // Zero means "not resolved yet", so this discards every answer found for the old palette or
  // range.
  std::memset(g.ColourCache, 0, kCacheBytes);
  inputs.store(g.ColourCache + kCacheBytes);
  return true;
}

inline uint8_t nibbleAt(const uint8_t* row, uint32_t n) {
  // Nibble 3, for example, is the high half of byte 1.
  const uint8_t byte = row[n >> 1];
  return (n & 1) ? byte >> 4 : byte & 15;
}

// Pixel i of an indexed row that starts `phase` nibbles (4-bit) into `src`.
inline uint8_t indexAt(const uint8_t* src, uint32_t i, bool nibbles, uint32_t phase) {
  return nibbles ? nibbleAt(src, phase + i) : src[i];
}

// One row of `count` pixels.
struct RowConverter {
  Converter kind;
  bool nibbles;
  // 0 or 1: a row whose first visible column is odd begins in the high nibble of its first byte.
  uint32_t phase;
  uint32_t depth;
  const uint8_t* sourcePalette;
  uint32_t lut[256];  // kTrueIndexed: 0x00RRGGBB per index
  const uint8_t* remap;
  // Filled in by nearestRow although the call operator is const, so answers carry over to later
  // rows and frames.
  uint16_t* cache;
  const uint8_t* palette;
  PaletteRange range;

  void operator()(const uint8_t* src, uint8_t* dst, uint32_t count) const {
    switch (kind) {
      case Converter::kTrue555:
        for (uint32_t i = 0; i < count; ++i)
          store32(dst + 4 * size_t{i}, fetch555(src + 2 * size_t{i}));
        break;
      case Converter::kTrue24:
        rowBgrToBgrx(src, dst, count);
        break;
      case Converter::kTrue32:
        rowClearFourthByte(src, dst, count);
        break;
      case Converter::kTrue32Alpha:
        std::memcpy(dst, src, 4 * size_t{count});
        break;
      case Converter::kTrueIndexed:
        for (uint32_t i = 0; i < count; ++i)
          store32(dst + 4 * size_t{i}, lut[indexAt(src, i, nibbles, phase)]);
        break;
      case Converter::kDirect:
        if (!nibbles) {
          std::memcpy(dst, src, count);
        } else {
          for (uint32_t i = 0; i < count; ++i)
            dst[i] = nibbleAt(src, phase + i);
        }
        break;
      case Converter::kRemap:
        for (uint32_t i = 0; i < count; ++i)
          dst[i] = remap[indexAt(src, i, nibbles, phase)];
        break;
      case Converter::kNearest:
        nearestRow(src, dst, count);
        break;
      case Converter::kNone:
        break;
    }
  }

  void nearestRow(const uint8_t* src, uint8_t* dst, uint32_t count) const {
    const uint8_t* fetchPalette = paletteOrBlack(sourcePalette);
    // The depth is resolved once per row and reaches the loop as a compile-time constant.
    withFetchKind(depth, [&](auto tag) {
      constexpr FetchKind kKind = decltype(tag)::kind;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = colourKey(fetchAt<kKind>(src, i, fetchPalette));
        // Entry 7 is stored as 263 and the cast to a byte gives 7 back. The added 256 keeps a
        // resolved index 0 apart from an empty slot.
        uint16_t entry = cache[key];
        if (entry == 0) {
          entry = static_cast<uint16_t>(256 + nearestEntry(key, palette, range));
          cache[key] = entry;
        }
        dst[i] = static_cast<uint8_t>(entry);
      }
    });
  }
};

Converter trueColourConverter(const GFile& g) {
  switch (g.FrameDepth) {
    case 16:
      return Converter::kTrue555;
    case 24:
      return Converter::kTrue24;
    case 32:
      return g.KeepAlpha ? Converter::kTrue32Alpha : Converter::kTrue32;
    default:
      return Converter::kTrueIndexed;
  }
}

}  // namespace

bool prepareConverter(GFile& g, Converter& converter) {
  // Set before anything can return, so the caller has a defined value on every path.
  converter = Converter::kNone;
  // After a crash the frame at hand is OutBuffer itself, which already holds
  // the picture to deliver.
  if (!holdsNewPicture(g)) return true;
  if (g.TrueColour) {
    converter = trueColourConverter(g);
    return true;
  }
  if (takesSourcePalette(g)) {
    // PaletteUpdated is raised just when the two palettes differ, and it is not cleared here.
    if (std::memcmp(g.Palette, g.SourcePalette, sizeof g.Palette) != 0) {
      std::memcpy(g.Palette, g.SourcePalette, sizeof g.Palette);
      g.PaletteUpdated = 1;
    }
    // Indexes can be copied unchanged only if every entry is usable and none is taken by a static
    // colour. Otherwise control falls through to the remap below, with Palette already holding the
    // source's colours.
    if (g.StaticColours != 1 && g.PaletteFirst == 0 && g.PaletteCount == 256) {
      converter = Converter::kDirect;
      return true;
    }
  }
  if (g.FrameDepth <= 8) {
    // Must come before updateRemapTable, so that the table is matched against the static colours
    // too.
    if (g.StaticColours == 1) writeStaticColours(g.Palette);
    if (!updateRemapTable(g)) return false;
    converter = Converter::kRemap;
    return true;
  }
  release(g.RemapTable);
  if (!updateColourCache(g)) return false;
  converter = Converter::kNearest;
  return true;
}

bool ensureOutBuffer(GFile& g) {
  if (g.OutBuffer) return true;
  const uint64_t pitch = uint64_t{g.WindowWidth} * (g.TrueColour ? 4 : 1);
  // Rounds up to a multiple of 4: an 8-bit window of 321 x 241 gets 244 rows of 321 bytes, 78324
  // in all.
  const uint64_t rows = (uint64_t{g.WindowHeight} + 3) & ~uint64_t{3};
  const uint64_t bytes = pitch * rows;
  // The pitch limit also validates the product: with a pitch below 2^31 and at most 2^32 rows, the
  // 64-bit multiplication cannot have wrapped.
  if (pitch == 0 || pitch > 0x7FFFFFFFu || bytes == 0 || bytes >= 0xFFFFFFFFu) return false;
  g.OutBuffer = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(bytes)));
  if (!g.OutBuffer) return false;
  g.OutPitch = static_cast<uint32_t>(pitch);
  std::memset(g.OutBuffer, 0, bytes);
  return true;
}

void copyWindow(GFile& g, Converter converter) {
  if (converter == Converter::kNone || !g.OutBuffer || !g.FrameCrop) return;
  const uint32_t bpp = g.TrueColour ? 4 : 1;
  // The window holds -PadLeft + VisibleWidth + PadRight columns (rows the
  // same); the cut only guards a record whose fields were changed by hand.
  const uint64_t left = static_cast<uint64_t>(-static_cast<int64_t>(std::min(g.PadLeft, 0)));
  // Widened before negation, so even the lowest 32-bit value has a positive counterpart. PadTop =
  // -16 puts the first picture row on window row 16; a positive value counts as 0.
  const uint64_t top = static_cast<uint64_t>(-static_cast<int64_t>(std::min(g.PadTop, 0)));
  if (left >= g.WindowWidth || top >= g.WindowHeight) return;
  const auto width =
      static_cast<uint32_t>(std::min<uint64_t>(g.VisibleWidth, g.WindowWidth - left));
  const auto height =
      static_cast<uint32_t>(std::min<uint64_t>(g.VisibleHeight, g.WindowHeight - top));
  if (width == 0 || height == 0) return;

  RowConverter row{};
  row.kind = converter;
  row.depth = g.FrameDepth;
  row.nibbles = g.FrameDepth == 4;
  row.phase = row.nibbles ? (g.CropX & 1) : 0;
  row.sourcePalette = g.SourcePalette;
  row.remap = g.RemapTable;
  row.cache = reinterpret_cast<uint16_t*>(g.ColourCache);
  row.palette = g.Palette;
  row.range = paletteRange(g);
  // Packs the palette once per frame, so each pixel of the row loop costs a single lookup.
  if (converter == Converter::kTrueIndexed) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t* c = g.SourcePalette + 3 * i;
      row.lut[i] = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    }
  }

  const uint8_t* src = g.FrameCrop;
  uint8_t* dst = g.OutBuffer + top * g.OutPitch + left * bpp;
  for (uint32_t y = 0; y < height; ++y) {
    row(src, dst, width);
    // The pointers are not advanced after the last row, so they are never moved beyond the rows in
    // use.
    if (y + 1 < height) {
      src += g.FramePitch;
      dst += g.OutPitch;
    }
  }
}

bool deliverFrame(GFile& g) {
  Converter converter;
  // A failed table skips the allocation and the copy. A window size that ensureOutBuffer rejects
  // is reported with the same message as a failed allocation.
  if (!prepareConverter(g, converter) || !ensureOutBuffer(g)) {
    sendMessage(g, kOutOfMemory, 2);
    return false;
  }
  copyWindow(g, converter);
  return true;
}

}  // namespace qov::ginput
