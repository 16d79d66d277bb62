// Image descriptors: allocation, release, and the conversions between 8-bit
// and true-colour images.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image/bmp_pcx_tga.h"
#include "platform/image/image_internal.h"
#include "qovutil/image.h"

namespace {

// An image is one block: the bitmap header, the colour table and the pixels.
// The block comes from calloc (pages of large images stay untouched until
// used) with room to put the header on a 32-byte boundary; the pointer calloc
// returned sits just before the header, for freeimage.
constexpr uint64_t kImageAlign = 32;

// Asks for 32 bytes plus one pointer more than needed, so the aligned start and the saved pointer
// fit in front of the block. With 8-byte pointers, a raw address of 0x1010 gives start 0x1018 and
// block 0x1020, and the raw pointer is stored at 0x1018. The first test catches a sum that wraps,
// the second a size that size_t can't hold.
void* allocImageBlock(uint64_t bytes) {
  const uint64_t total = bytes + kImageAlign + sizeof(void*);
  if (total < bytes || total > SIZE_MAX) return nullptr;
  void* raw = std::calloc(1, static_cast<size_t>(total));
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  auto* block = reinterpret_cast<uint8_t*>((start + kImageAlign - 1) & ~(kImageAlign - 1));
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  return block;
}

// Takes only pointers made by allocImageBlock, because it reads the calloc pointer from the bytes
// just before the block. Null is a no-op.
void freeImageBlock(void* block) {
  if (!block) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

}  // namespace

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
// words, a pitch of 16 bytes. Depths up to 8 also get a colour table, preset to a grey ramp.
QOV_API int32_t allocimage(ImageDesc* image, int32_t width, int32_t height, int32_t bits) {
  if (!image) return QOV_IMG_BADARG;
  // Cleared before the checks, so every later failure leaves an empty descriptor that freeimage
  // accepts. A block the descriptor still holds is not released here, so the caller has to free it
  // first.
  std::memset(image, 0, sizeof(*image));
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || bits < 1 || bits > 32)
    return QOV_IMG_BADARG;
  // Sizes are 64-bit throughout: 65535 x 65535 x 32 bits is 16 GiB.
  const uint64_t pitch = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // The table has room for 256 entries even at lower depths, though Colours then counts fewer.
  const uint64_t paletteBytes = bits <= 8 ? 256 * sizeof(QOVRgbQuad) : 0;
  // Rounds header and table up to a multiple of 32 (1000 would become 1024), so that the pixels
  // start on the same boundary as the block.
  const uint64_t headerBytes =
      (sizeof(QOVBitmapHeader) + paletteBytes + kImageAlign - 1) & ~(kImageAlign - 1);
  const uint64_t pixelBytes = pitch * static_cast<uint64_t>(height);
  auto* block = static_cast<uint8_t*>(allocImageBlock(headerBytes + pixelBytes));
  if (!block) return QOV_IMG_NOMEM;

  auto* header = reinterpret_cast<QOVBitmapHeader*>(block);
  header->Size = sizeof(QOVBitmapHeader);
  header->Width = width;
  header->Height = height;
  header->Planes = 1;
  header->BitCount = static_cast<uint16_t>(bits);
  // 0 ("not given", as uncompressed bitmaps may have it) when it does not fit.
  header->SizeImage = pixelBytes <= UINT32_MAX ? static_cast<uint32_t>(pixelBytes) : 0;
  image->Header = header;
  image->Pixels = block + headerBytes;
  image->Width = width;
  image->Height = height;
  image->Pitch = static_cast<int32_t>(pitch);
  image->Bits = bits;
  if (paletteBytes) {
    image->Palette = reinterpret_cast<QOVRgbQuad*>(block + sizeof(QOVBitmapHeader));
    const int colours = 1 << (bits < 8 ? bits : 8);
    for (int i = 0; i < colours; ++i) {
      // Spreads the ramp over the full range: at 4 bits the step is 255 / 15 = 17, so the entries
      // run 0, 17, 34 up to 255; at 1 bit they are 0 and 255.
      const auto grey = static_cast<uint8_t>(colours > 1 ? i * 255 / (colours - 1) : 0);
      image->Palette[i] = {grey, grey, grey, 0};
    }
    image->Colours = colours;
    header->ClrUsed = static_cast<uint32_t>(colours);
  }
  return QOV_IMG_OK;
}

// The header is the start of the whole block, so releasing it also releases the colour table and
// pixels. Zeroing the descriptor makes a second call harmless.
QOV_API void freeimage(ImageDesc* image) {
  if (!image) return;
  freeImageBlock(image->Header);
  std::memset(image, 0, sizeof(*image));
}

QOV_API int32_t viewimage(const ImageDesc*) {
  return QOV_IMG_UNSUPPORTED;
}

namespace qov::image {

// Takes the larger width and the larger height separately, then clips each to the file. An image
// of 100 x 50 with an alpha image of 80 x 60 and a file of 640 x 55 gives 100 x 55. Two null
// images give 0 x 0.
DecodeExtent decodeExtent(const ImageDesc* image, const ImageDesc* alpha, int64_t fileWidth,
                          int64_t fileHeight) {
  int64_t w = 0;
  int64_t h = 0;
  for (const ImageDesc* d : {image, alpha}) {
    if (!d) continue;
    w = std::max<int64_t>(w, d->Width);
    h = std::max<int64_t>(h, d->Height);
  }
  return {static_cast<int>(std::min(w, fileWidth)), static_cast<int>(std::min(h, fileHeight))};
}

// Starts from the declared count and raises it to the highest index found plus one: 16 declared
// colours and a pixel of 40 give 41. The scan stops as soon as the count reaches 256.
int paletteEntriesInUse(const ImageDesc* image) {
  int n = std::clamp(image->Colours, 1, 256);
  for (int y = 0; y < image->Height && n < 256; ++y) {
    const uint8_t* row = imageRowTop(image, y);
    const uint8_t top = *std::max_element(row, row + image->Width);
    n = std::max(n, top + 1);
  }
  return n;
}

namespace {

// Rows are stored bottom-up, so in an image 3 rows high the top row is the third in memory. The
// cast makes the offset a size_t product, as it can exceed an int.
uint8_t* writableRowTop(ImageDesc* image, int y) {
  return image->Pixels + static_cast<size_t>(image->Height - 1 - y) * image->Pitch;
}

bool sameExtent(const ImageDesc* a, const ImageDesc* b) {
  return a->Width == b->Width && a->Height == b->Height;
}

// A distinct colour of the picture (0xRRGGBB) and how many pixels have it.
struct ColourCount {
  uint32_t rgb;
  uint32_t count;
};

// c is 0 for red, 1 for green and 2 for blue, giving shifts of 16, 8 and 0.
int channel(uint32_t rgb, int c) {
  return static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
}

// A median-cut box: a range of the distinct colours.
struct Box {
  // Half-open range into the shared colour vector. The boxes never overlap, so sorting inside one
  // leaves the others valid.
  size_t begin, end;
  uint64_t pixels;
  int lo[3], hi[3];

  // On a tie the earlier channel wins, red before green before blue.
  int longestAxis() const {
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
    return axis;
  }
  int range() const {
    const int a = longestAxis();
    return hi[a] - lo[a];
  }
};

// The limits start inverted and close in on the colours, so they mean something only for a range
// with at least one colour.
Box makeBox(const std::vector<ColourCount>& colours, size_t begin, size_t end) {
  Box b{begin, end, 0, {255, 255, 255}, {0, 0, 0}};
  for (size_t i = begin; i < end; ++i) {
    b.pixels += colours[i].count;
    for (int c = 0; c < 3; ++c) {
      b.lo[c] = std::min(b.lo[c], channel(colours[i].rgb, c));
      b.hi[c] = std::max(b.hi[c], channel(colours[i].rgb, c));
    }
  }
  return b;
}

// Median cut: the box with the widest spread along one axis is split at the
// pixel-weighted median of that axis until there are `wanted` boxes or no box
// holds more than one colour. Each box gives its weighted mean colour.
std::vector<uint32_t> medianCut(std::vector<ColourCount>& colours, int wanted) {
  std::vector<Box> boxes{makeBox(colours, 0, colours.size())};
  while (static_cast<int>(boxes.size()) < wanted) {
    int pick = -1;
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      const Box& b = boxes[i];
      // A box with a single colour can't be split. When only such boxes remain, pick stays -1 and
      // the loop ends with fewer boxes than wanted.
      if (b.end - b.begin < 2) continue;
      if (pick < 0 || b.range() > boxes[pick].range() ||
          (b.range() == boxes[pick].range() && b.pixels > boxes[pick].pixels))
        pick = i;
    }
    if (pick < 0) break;
    const Box box = boxes[pick];
    const int axis = box.longestAxis();
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
              colours.begin() + static_cast<std::ptrdiff_t>(box.end),
              [axis](const ColourCount& a, const ColourCount& b) {
                return channel(a.rgb, axis) < channel(b.rgb, axis);
              });
    // Both halves keep at least one colour.
    size_t split = box.begin + 1;
    // Takes colours into the lower half until it holds at least half the pixels. Counts of 1, 1,
    // 1, 5 split after the third colour, where the bound keeps the last one for the upper half;
    // counts of 5, 1, 1, 1 split after the first.
    uint64_t seen = colours[box.begin].count;
    while (split < box.end - 1 && seen * 2 < box.pixels)
      seen += colours[split++].count;
    boxes[pick] = makeBox(colours, box.begin, split);
    boxes.push_back(makeBox(colours, split, box.end));
  }
  std::vector<uint32_t> palette;
  for (const Box& b : boxes) {
    uint64_t sum[3] = {};
    for (size_t i = b.begin; i < b.end; ++i)
      for (int c = 0; c < 3; ++c)
        sum[c] += static_cast<uint64_t>(channel(colours[i].rgb, c)) * colours[i].count;
    // Adding half the divisor rounds to nearest: a channel of 10 on three pixels and 20 on one
    // sums to 50, and (50 + 2) / 4 gives 13.
    uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c)
      rgb = (rgb << 8) | static_cast<uint32_t>((sum[c] + b.pixels / 2) / b.pixels);
    palette.push_back(rgb);
  }
  return palette;
}

// Nearest palette entry (squared distance) by a search outward from the
// colour's green value over the palette sorted by green, stopped on each side
// once the green difference alone exceeds the best distance.
class NearestColour {
 public:
  explicit NearestColour(const std::vector<uint32_t>& palette) {
    for (size_t i = 0; i < palette.size(); ++i)
      byGreen_.push_back({channel(palette[i], 1), static_cast<int>(i), palette[i]});
    std::sort(byGreen_.begin(), byGreen_.end(),
              [](const Entry& a, const Entry& b) { return a.green < b.green; });
  }

  // Returns the index in the palette as passed in, not in the sorted copy, or -1 for an empty
  // palette.
  int find(uint32_t rgb) const {
    const int g = channel(rgb, 1);
    const auto start = std::lower_bound(byGreen_.begin(), byGreen_.end(), g,
                                        [](const Entry& e, int v) { return e.green < v; });
    int best = -1;
    int bestDist = INT32_MAX;
    auto consider = [&](const Entry& e) {
      const int dr = channel(rgb, 0) - channel(e.rgb, 0);
      const int dg = g - e.green;
      const int db = channel(rgb, 2) - channel(e.rgb, 2);
      const int d = dr * dr + dg * dg + db * db;
      // Equal distances go to the lower palette index, so the result doesn't depend on the search
      // direction or on how the sort orders equal greens.
      if (d < bestDist || (d == bestDist && e.index < best)) {
        bestDist = d;
        best = e.index;
      }
    };
    for (auto it = start; it != byGreen_.end(); ++it) {
      // Strictly greater, because an entry whose green difference just equals the best distance
      // may still tie and have a lower index.
      if ((it->green - g) * (it->green - g) > bestDist) break;
      consider(*it);
    }
    for (auto it = start; it != byGreen_.begin();) {
      --it;
      if ((g - it->green) * (g - it->green) > bestDist) break;
      consider(*it);
    }
    return best;
  }

 private:
  struct Entry {
    int green;
    int index;
    uint32_t rgb;
  };
  std::vector<Entry> byGreen_;
};

// Packs the pixels in picture order, counts the distinct colours from a sorted copy, picks a
// palette, and maps each distinct colour only once. All allocations come before the first write to
// dest8, so running out of memory leaves it unchanged.
int quantise(ImageDesc* dest8, const ImageDesc* src, int colours) {
  const size_t w = static_cast<size_t>(src->Width);
  std::vector<uint32_t> pixels;
  pixels.reserve(w * static_cast<size_t>(src->Height));
  for (int y = 0; y < src->Height; ++y) {
    const uint8_t* row = imageRowTop(src, y);
    const int step = src->Bits / 8;
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = row + x * step;
      pixels.push_back((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
    }
  }
  std::vector<uint32_t> sorted(pixels);
  std::sort(sorted.begin(), sorted.end());
  std::vector<ColourCount> distinct;
  for (uint32_t rgb : sorted) {
    if (distinct.empty() || distinct.back().rgb != rgb)
      distinct.push_back({rgb, 1});
    else
      ++distinct.back().count;
  }
  std::vector<uint32_t> palette;
  // When the colours fit, they become the palette themselves, and the nearest search finds each at
  // distance 0, so the conversion is exact.
  if (static_cast<int>(distinct.size()) <= colours) {
    for (const ColourCount& c : distinct)
      palette.push_back(c.rgb);
  } else {
    // medianCut reorders its input, so it gets a copy.
    std::vector<ColourCount> work(distinct);
    palette = medianCut(work, colours);
  }
  // distinct stays sorted by colour, so each pixel finds its entry by search.
  const NearestColour nearest(palette);
  std::vector<uint8_t> indexOf(distinct.size());
  for (size_t i = 0; i < distinct.size(); ++i)
    indexOf[i] = static_cast<uint8_t>(nearest.find(distinct[i].rgb));

  // Fills all 256 entries, with black after the last one in use, so no old colours remain.
  for (int i = 0; i < 256; ++i) {
    const uint32_t rgb = i < static_cast<int>(palette.size()) ? palette[i] : 0;
    dest8->Palette[i] = {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                         static_cast<uint8_t>(rgb >> 16), 0};
  }
  dest8->Colours = static_cast<int32_t>(palette.size());
  if (dest8->Header) dest8->Header->ClrUsed = static_cast<uint32_t>(palette.size());
  // k runs on across rows and matches the order in which pixels was filled, top row first.
  size_t k = 0;
  for (int y = 0; y < src->Height; ++y) {
    uint8_t* out = writableRowTop(dest8, y);
    for (size_t x = 0; x < w; ++x, ++k) {
      const auto it = std::lower_bound(distinct.begin(), distinct.end(), pixels[k],
                                       [](const ColourCount& c, uint32_t v) { return c.rgb < v; });
      out[x] = indexOf[static_cast<size_t>(it - distinct.begin())];
    }
  }
  return QOV_IMG_OK;
}

}  // namespace
}  // namespace qov::image

// Both images must have the same size; nothing is scaled or clipped. A 32-bit destination comes
// out fully opaque.
QOV_API int32_t convertpaltorgb(ImageDesc* dest24, const ImageDesc* src8) {
  using namespace qov::image;
  if (!src8 || !dest24 || src8->Bits != 8 || !src8->Palette || !src8->Pixels || !dest24->Pixels ||
      (dest24->Bits != 24 && dest24->Bits != 32) || !sameExtent(dest24, src8) || src8->Width < 1 ||
      src8->Height < 1)
    return QOV_IMG_BADARG;
  const int step = dest24->Bits / 8;
  for (int y = 0; y < src8->Height; ++y) {
    const uint8_t* in = imageRowTop(src8, y);
    uint8_t* out = writableRowTop(dest24, y);
    for (int x = 0; x < src8->Width; ++x, out += step) {
      const QOVRgbQuad& c = src8->Palette[in[x]];
      out[0] = c.Blue;
      out[1] = c.Green;
      out[2] = c.Red;
      if (step == 4) out[3] = 255;
    }
  }
  return QOV_IMG_OK;
}

// The limit of 256 colours lets every palette index fit in a byte. Alpha of a 32-bit source plays
// no part in the result.
QOV_API int32_t convertrgbtopal(ImageDesc* dest8, const ImageDesc* src, int32_t colours) {
  using namespace qov::image;
  if (!src || !dest8 || (src->Bits != 24 && src->Bits != 32) || !src->Pixels || dest8->Bits != 8 ||
      !dest8->Palette || !dest8->Pixels || !sameExtent(dest8, src) || src->Width < 1 ||
      src->Height < 1 || colours < 2 || colours > 256)
    return QOV_IMG_BADARG;
  // Turns a failed vector allocation into a status, so that bad_alloc doesn't leave the exported
  // call.
  try {
    return quantise(dest8, src, colours);
  } catch (const std::bad_alloc&) {
    return QOV_IMG_NOMEM;
  }
}
