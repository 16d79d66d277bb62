// RLA still image reader: header checks, scanline table, per-channel
// run-length records, render-channel panels.
//
// File layout (big-endian): a 740-byte header, one 32-bit file offset per row,
// then the data area to the end of the file. A row is a sequence of records,
// one per byte plane: red, green, blue, matte (when present), then the byte
// planes of each render channel in bit order, most significant byte first.
// A record is a 16-bit count n and n bytes of runs: a signed byte c, then
// -c literal bytes when c < 0, else one byte repeated c + 1 times.
#include "rla/rla_reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qovutil/memory.h"

namespace qov::ginput {

namespace {

constexpr uint32_t kHeaderBytes = 740;
constexpr uint32_t kProgramAt = 400;
constexpr uint32_t kProgramBytes = 64;
constexpr uint32_t kFileBuffer = 4096;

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

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Extent of a window edge pair: |b - a| + 1 on the signed 16-bit coordinates.
uint32_t extent(const uint8_t* a, const uint8_t* b) {
  const int32_t from = static_cast<int16_t>(be16(a));
  const int32_t to = static_cast<int16_t>(be16(b));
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
  const bool z = bits & kRlaDepth;
  const bool u = bits & kRlaTexture;
  if ((bits & kRlaNormal) || (z && u)) return 3;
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

float planesToFloat(const uint8_t* const* planes, uint32_t x) {
  const uint32_t bits = (static_cast<uint32_t>(planes[0][x]) << 24) |
                        (static_cast<uint32_t>(planes[1][x]) << 16) |
                        (static_cast<uint32_t>(planes[2][x]) << 8) | planes[3][x];
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Walks the records of one row. Never reads at or past `end_`, the end of the
// data area: a record whose count runs past it is cut there, and once the
// data is used up every further record decodes as zeros.
class RecordReader {
 public:
  RecordReader(const uint8_t* pos, const uint8_t* end) : pos_(pos), end_(end) {}

  // Decodes the next record into plane[0, width). Bytes the record does not
  // cover stay 0; run bytes beyond the width are dropped.
  void decode(uint8_t* plane, uint32_t width) {
    std::memset(plane, 0, width);
    const uint8_t* const stop = take();
    const uint8_t* p = pos_;
    uint32_t x = 0;
    while (p < stop && x < width) {
      const auto c = static_cast<int8_t>(*p++);
      if (c < 0) {
        const size_t count = std::min(static_cast<size_t>(-c), static_cast<size_t>(stop - p));
        const size_t used = std::min<size_t>(count, width - x);
        std::memcpy(plane + x, p, used);
        x += static_cast<uint32_t>(used);
        p += count;
      } else {
        if (p == stop) break;
        const uint8_t value = *p++;
        const uint32_t used = std::min<uint32_t>(static_cast<uint32_t>(c) + 1, width - x);
        std::memset(plane + x, value, used);
        x += used;
      }
    }
    pos_ = stop;
  }

  void skip() { pos_ = take(); }

 private:
  // Reads the record's count and returns the end of its runs, which is where
  // the next record starts; pos_ is left on the first run byte.
  const uint8_t* take() {
    if (end_ - pos_ < 2) {
      pos_ = end_;
      return end_;
    }
    const size_t n = be16(pos_);
    pos_ += 2;
    return pos_ + std::min<size_t>(n, static_cast<size_t>(end_ - pos_));
  }

  const uint8_t* pos_;
  const uint8_t* end_;
};

// Decodes one row into `out` (already cleared). `planes` holds kMaxPlanes
// scratch planes of `width` bytes.
void decodeRow(const RlaReader& r, RecordReader& records, uint8_t* out, uint8_t* planes) {
  const uint32_t w = r.width;
  uint8_t* plane[kMaxPlanes];
  for (uint32_t i = 0; i < kMaxPlanes; ++i)
    plane[i] = planes + static_cast<size_t>(i) * w;
  auto pixel = [&](uint32_t panel, uint32_t x) -> uint8_t* {
    return out + (static_cast<size_t>(panel) * w + x) * 4;
  };

  // Colour into bytes 2, 1, 0 (red, green, blue), the matte into byte 3.
  const uint32_t colourPlanes = r.hasMatte ? 4 : 3;
  static constexpr uint32_t kColourByte[4] = {2, 1, 0, 3};
  for (uint32_t c = 0; c < colourPlanes; ++c) {
    records.decode(plane[0], w);
    for (uint32_t x = 0; x < w; ++x)
      pixel(0, x)[kColourByte[c]] = plane[0][x];
  }

  const bool hasDepth = r.channels & kRlaDepth;
  for (uint32_t bit = 0; bit < kChannelCount; ++bit) {
    if (!(r.channels & (1u << bit))) continue;
    const uint32_t n = kChannels[bit].planes;
    const uint32_t mask = 1u << bit;
    if (mask != kRlaDepth && mask != kRlaTexture && mask != kRlaNormal) {
      for (uint32_t i = 0; i < n; ++i)
        records.skip();
      continue;
    }
    for (uint32_t i = 0; i < n; ++i)
      records.decode(plane[i], w);
    if (mask == kRlaDepth) {
      for (uint32_t x = 0; x < w; ++x)
        pixel(1, x)[3] = depthByte(planesToFloat(plane, x));
    } else if (mask == kRlaTexture) {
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
        const uint32_t word = (static_cast<uint32_t>(plane[0][x]) << 24) |
                              (static_cast<uint32_t>(plane[1][x]) << 16) |
                              (static_cast<uint32_t>(plane[2][x]) << 8) | plane[3][x];
        pixel(1, x)[0] = static_cast<uint8_t>(word >> 24);
        pixel(2, x)[0] = static_cast<uint8_t>(word >> 14);
        pixel(3, x)[0] = static_cast<uint8_t>(word >> 4);
      }
    }
  }
}

}  // namespace

RlaReader* RlaOpen(const char* name) {
  if (!name) return nullptr;
  QOVFile* file = QOVFileOpen(kFileBuffer, name, QOVFILE_READ);
  if (!file) return nullptr;

  uint8_t h[kHeaderBytes];
  if (QOVFileGet(file, h, kHeaderBytes) != kHeaderBytes) {
    QOVFileClose(file);
    return nullptr;
  }
  const uint32_t width = extent(h + 8, h + 10);
  const uint32_t height = extent(h + 12, h + 14);
  const bool bottomUp = static_cast<int16_t>(be16(h + 12)) < static_cast<int16_t>(be16(h + 14));
  const uint16_t revision = be16(h + 26);
  const bool headerOk = be16(h + 20) == 3 && (revision == 0xFFFE || revision == 0xFFFD) &&
                        be16(h + 658) == 8 && be16(h + 662) == 8 && width <= kRlaMaxSide &&
                        height <= kRlaMaxSide;
  const uint64_t dataStart = kHeaderBytes + uint64_t{4} * height;
  const uint64_t fileSize = headerOk ? QOVFileSize(file) : 0;
  if (!headerOk || fileSize < dataStart || fileSize - dataStart > kRlaMaxDataBytes) {
    QOVFileClose(file);
    return nullptr;
  }

  // The record is a multiple of 8 bytes, so the table behind it is aligned.
  static_assert(sizeof(RlaReader) % alignof(uint32_t) == 0);
  const uint32_t tableBytes = 4 * height;
  auto* r = static_cast<RlaReader*>(utilmalloc(sizeof(RlaReader) + tableBytes));
  if (!r) {
    QOVFileClose(file);
    return nullptr;
  }
  r->offsets = reinterpret_cast<uint32_t*>(r + 1);
  auto* table = reinterpret_cast<uint8_t*>(r->offsets);
  if (QOVFileGet(file, table, tableBytes) != tableBytes) {
    utilfree(r);
    QOVFileClose(file);
    return nullptr;
  }
  // Converted in place: entry i's 4 bytes are read before offset i is stored.
  for (uint32_t i = 0; i < height; ++i) {
    const uint32_t at = be32(table + 4 * i);
    r->offsets[i] = at < dataStart ? kRlaNoRow : static_cast<uint32_t>(at - dataStart);
  }
  if (bottomUp) std::reverse(r->offsets, r->offsets + height);

  r->channels = parseChannels(h + kProgramAt);
  r->width = width;
  r->totalWidth = width * (extraPanels(r->channels) + 1);
  r->height = height;
  r->hasMatte = be16(h + 22) != 0 ? 1 : 0;
  r->file = file;
  r->fileSize = fileSize;
  r->dataStart = dataStart;
  r->dataSize = fileSize - dataStart;
  return r;
}

bool RlaRead(RlaReader* r, void* dest, int32_t pitch) {
  if (!r || !dest || !r->file) return false;
  // One block: the data area, then the scratch planes of one channel.
  const uint64_t planeBytes = uint64_t{kMaxPlanes} * r->width;
  const uint64_t blockBytes = r->dataSize + planeBytes;
  if (blockBytes > 0xFFFFFFFFu - 64) return false;
  auto* block = static_cast<uint8_t*>(utilmalloc(static_cast<uint32_t>(blockBytes)));
  if (!block) return false;
  uint8_t* const data = block;
  uint8_t* const planes = block + r->dataSize;

  // A file that shrank since it was opened has less data; the missing rows
  // decode as empty.
  uint64_t size = 0;
  if (r->dataSize > 0) {
    QOVFileSetPos(r->file, r->dataStart);
    size = QOVFileGet(r->file, data, static_cast<uint32_t>(r->dataSize));
    size = std::min(size, r->dataSize);
  }

  const size_t rowBytes = static_cast<size_t>(r->totalWidth) * 4;
  for (uint32_t y = 0; y < r->height; ++y) {
    uint8_t* out = static_cast<uint8_t*>(dest) + static_cast<ptrdiff_t>(y) * pitch;
    std::memset(out, 0, rowBytes);
    const uint32_t at = r->offsets[y];
    if (at >= size) continue;
    RecordReader records(data + at, data + size);
    decodeRow(*r, records, out, planes);
  }
  utilfree(block);
  return true;
}

void RlaClose(RlaReader* r) {
  if (!r) return;
  if (r->file) QOVFileClose(r->file);
  utilfree(r);
}

}  // namespace qov::ginput
