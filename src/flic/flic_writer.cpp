// FLC writer: per frame a colour subchunk when the palette changed and the
// smallest of a delta, a run-length coded or a raw picture; on close the loop
// frame and the completed header.
#include "flic/flic_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "flic/flic_format.h"
#include "qovutil/flic.h"
#include "qovutil/memory.h"
#include "qovutil/strings.h"
#include "util/byte_reader.h"
#include "util/write_seam.h"

namespace qov::flic {

namespace {

// Output of an encoder: fails, and stays failed, at the first write that
// would pass the capacity.
struct Out {
  uint8_t* base;
  uint32_t capacity;
  uint32_t n = 0;
  bool failed = false;

  bool room(uint32_t k) {
    if (failed || k > capacity - n) failed = true;
    return !failed;
  }
  void u8(uint32_t v) {
    if (room(1)) base[n++] = static_cast<uint8_t>(v);
  }
  void u16(uint32_t v) {
    if (!room(2)) return;
    put16(base + n, v);
    n += 2;
  }
  void bytes(const uint8_t* p, uint32_t k) {
    if (!room(k)) return;
    std::memcpy(base + n, p, k);
    n += k;
  }
  uint32_t result() const { return failed ? 0 : n; }
};

uint16_t word(const uint8_t* row, uint32_t i) {
  return loadLe16(row + 2 * i);
}

}  // namespace

uint32_t encodeColours(const uint8_t* palette, const uint8_t* previous, bool all, uint8_t* out) {
  auto differs = [&](uint32_t i) {
    return all || std::memcmp(palette + 3 * i, previous + 3 * i, 3) != 0;
  };
  uint32_t n = 2;
  uint32_t packets = 0;
  uint32_t end = 0;  // entry after the last packet
  for (uint32_t i = 0; i < 256;) {
    if (!differs(i)) {
      ++i;
      continue;
    }
    const uint32_t start = i;
    while (i < 256 && differs(i))
      ++i;
    out[n++] = static_cast<uint8_t>(start - end);
    out[n++] = static_cast<uint8_t>(i - start);  // 256 entries are stored as 0
    std::memcpy(out + n, palette + 3 * start, 3 * (i - start));
    n += 3 * (i - start);
    end = i;
    ++packets;
  }
  put16(out, packets);
  return n;
}

uint32_t encodeByteRun(const uint8_t* frame, uint32_t width, uint32_t height, uint8_t* out,
                       uint32_t capacity) {
  Out o{out, capacity};
  for (uint32_t y = 0; y < height && !o.failed; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * width;
    o.u8(0);  // the unused packet count
    uint32_t x = 0;
    while (x < width && !o.failed) {
      uint32_t run = 1;
      while (run < 127 && x + run < width && row[x + run] == row[x])
        ++run;
      if (run >= 2) {
        o.u8(run);
        o.u8(row[x]);
        x += run;
        continue;
      }
      // A literal ends where a run of two starts; the last byte of a row
      // has no successor and always joins the literal.
      uint32_t n = 0;
      while (n < 127 && x + n < width && !(x + n + 1 < width && row[x + n] == row[x + n + 1]))
        ++n;
      o.u8(0x100 - n);
      o.bytes(row + x, n);
      x += n;
    }
  }
  return o.result();
}

uint32_t encodeWordDelta(const uint8_t* frame, const uint8_t* previous, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t capacity) {
  Out o{out, capacity};
  o.u16(0);  // line count, filled in below
  const uint32_t words = width / 2;
  uint32_t lines = 0;
  uint32_t skipped = 0;
  for (uint32_t y = 0; y < height && !o.failed; ++y) {
    const uint8_t* cur = frame + static_cast<size_t>(y) * width;
    const uint8_t* old = previous + static_cast<size_t>(y) * width;
    if (std::memcmp(cur, old, width) == 0) {
      ++skipped;
      continue;
    }
    // A skip word holds at most 16384 rows (its top bits must stay 11).
    while (skipped > 0) {
      const uint32_t n = std::min<uint32_t>(skipped, 0x4000);
      o.u16(0x10000 - n);
      skipped -= n;
    }
    ++lines;
    const uint32_t countAt = o.n;
    o.u16(0);  // packet count, filled in below
    auto same = [&](uint32_t i) { return word(cur, i) == word(old, i); };
    uint32_t last = words - 1;  // the row differs, so some word does
    while (same(last))
      --last;

    uint32_t packets = 0;
    uint32_t p = 0;
    while (p <= last && !o.failed) {
      uint32_t skip = 0;
      while (p <= last && same(p) && skip < 254) {
        ++p;
        skip += 2;
      }
      if (p > last) break;
      o.u8(skip);
      uint32_t n = 1;
      // Past `last` every word is unchanged, so `same(q + 1)` is only asked
      // while q < last, inside the row.
      if (p == last || word(cur, p) == word(cur, p + 1)) {
        while (n < 127 && p + n <= last && word(cur, p + n) == word(cur, p) &&
               !(same(p + n) && same(p + n + 1)))
          ++n;
        o.u8(0x100 - n);
        o.bytes(cur + 2 * p, 2);
      } else {
        while (n < 127 && p + n <= last && !(same(p + n) && same(p + n + 1))) {
          const uint32_t q = p + n;
          if (q + 2 <= last && word(cur, q) == word(cur, q + 1) && word(cur, q) == word(cur, q + 2))
            break;
          ++n;
        }
        o.u8(n);
        o.bytes(cur + 2 * p, 2 * n);
      }
      p += n;
      ++packets;
    }
    if (!o.failed) put16(out + countAt, packets);
  }
  if (o.failed) return 0;
  put16(out, lines);
  return o.n;
}

uint32_t encodeByteDelta(const uint8_t* frame, const uint8_t* previous, uint32_t width,
                         uint32_t height, uint8_t* out, uint32_t capacity) {
  auto rowDiffers = [&](uint32_t y) {
    const size_t at = static_cast<size_t>(y) * width;
    return std::memcmp(frame + at, previous + at, width) != 0;
  };
  uint32_t y0 = 0;
  while (y0 < height && !rowDiffers(y0))
    ++y0;
  if (y0 == height) return 0;
  uint32_t y1 = height - 1;
  while (!rowDiffers(y1))
    --y1;

  Out o{out, capacity};
  o.u16(y0);
  o.u16(y1 - y0 + 1);
  for (uint32_t y = y0; y <= y1 && !o.failed; ++y) {
    const uint8_t* cur = frame + static_cast<size_t>(y) * width;
    const uint8_t* old = previous + static_cast<size_t>(y) * width;
    auto same = [&](uint32_t x) { return cur[x] == old[x]; };
    auto unchanged4 = [&](uint32_t x) {
      return x + 3 < width && same(x) && same(x + 1) && same(x + 2) && same(x + 3);
    };
    auto equal4 = [&](uint32_t x) {
      return x + 3 < width && cur[x] == cur[x + 1] && cur[x] == cur[x + 2] && cur[x] == cur[x + 3];
    };
    const uint32_t countAt = o.n;
    o.u8(0);  // packet count, filled in below
    int64_t last = static_cast<int64_t>(width) - 1;
    while (last >= 0 && same(static_cast<uint32_t>(last)))
      --last;

    uint32_t packets = 0;
    uint32_t x = 0;
    while (static_cast<int64_t>(x) <= last && !o.failed) {
      uint32_t skip = 0;
      while (static_cast<int64_t>(x) <= last && same(x) && skip < 255) {
        ++x;
        ++skip;
      }
      if (static_cast<int64_t>(x) > last) break;
      if (packets == 255) return 0;  // the count is one byte
      o.u8(skip);
      uint32_t n = 1;
      if (equal4(x)) {
        while (n < 127 && static_cast<int64_t>(x + n) <= last && cur[x + n] == cur[x] &&
               !unchanged4(x + n))
          ++n;
        o.u8(0x100 - n);
        o.u8(cur[x]);
      } else {
        while (n < 127 && x + n < width && !unchanged4(x + n) &&
               !(static_cast<int64_t>(x + n) + 3 <= last && equal4(x + n)))
          ++n;
        o.u8(n);
        o.bytes(cur + x, n);
      }
      x += n;
      ++packets;
    }
    if (!o.failed) out[countAt] = static_cast<uint8_t>(packets);
  }
  return o.result();
}

}  // namespace qov::flic

using namespace qov::flic;

namespace {

// Largest sizes the 16-bit header fields hold (the width also even).
constexpr uint32_t kMaxWidth = 65534;
constexpr uint32_t kMaxHeight = 65535;

void freeWriter(QOVOFlic* f) {
  utilfree(f->PreviousFrame);
  utilfree(f->FirstFrame);
  utilfree(f->ChunkBuffer);
  utilfree(f);
}

void chunkHeader(uint8_t* p, uint32_t size, uint16_t type) {
  put32(p, size);
  put16(p + 4, type);
}

}  // namespace

QOV_API QOVOFlic* QOVOFlicCreate(const char* name, uint32_t width, uint32_t height,
                                 int32_t period) {
  if (!name || width % 2 != 0 || width == 0 || height == 0 || width > kMaxWidth ||
      height > kMaxHeight)
    return nullptr;
  auto* f = static_cast<QOVOFlic*>(utilmalloc(sizeof(QOVOFlic)));
  if (!f) return nullptr;
  std::memset(f, 0, sizeof(*f));
  f->Width = width;
  f->Height = height;
  // Fits 32 bits: at most 65534 x 65535.
  const uint32_t raw = width * height;
  f->PreviousFrame = static_cast<uint8_t*>(utilmalloc(raw));
  f->FirstFrame = static_cast<uint8_t*>(utilmalloc(raw));
  f->ChunkBuffer = static_cast<uint8_t*>(utilmalloc(raw));
  if (!f->PreviousFrame || !f->FirstFrame || !f->ChunkBuffer) {
    freeWriter(f);
    return nullptr;
  }
  std::memset(f->PreviousFrame, 0, raw);
  std::memset(f->FirstFrame, 0, raw);

  std::string path(name);
  if (!HasExtension(name)) path += ".flc";
  f->File = QOVFileCreate(kFileBuffer, path.c_str());
  if (!f->File) {
    freeWriter(f);
    return nullptr;
  }

  uint8_t h[kHeaderBytes] = {};
  put16(h + kAtMagic, kMagicFlc);
  put16(h + kAtWidth, width);
  put16(h + kAtHeight, height);
  put16(h + kAtDepth, 8);
  put16(h + kAtFlags, 3);
  // Whole milliseconds for readers that know only the speed field; the
  // precise period keeps the 10 us resolution (-3336 is 29.97 frames/s).
  put32(h + kAtSpeed, static_cast<uint32_t>(period < 0 ? period / -100 : period));
  put32(h + kAtPrecisePeriod, static_cast<uint32_t>(period < 0 ? period : 0));
  const bool vga = width == 320 && height == 200;
  put16(h + kAtAspectX, vga ? 6 : 1);
  put16(h + kAtAspectY, vga ? 5 : 1);
  put32(h + kAtFirstFrame, kHeaderBytes);
  QOVFilePutNB(f->File, h, kHeaderBytes);
  return f;
}

QOV_API uint8_t QOVOFlicPutNext(QOVOFlic* flic, const uint8_t* frame, const uint8_t* palette) {
  if (!flic || !flic->File || !frame) return 0;
  if (flic->File->WriteError) flic->Error = 1;
  const bool first = flic->FramesWritten == 0;
  const uint32_t raw = flic->Width * flic->Height;

  uint8_t colours[kChunkHeaderBytes + kMaxColourBytes];
  uint32_t colourSize = 0;
  if (palette && (first || std::memcmp(palette, flic->PreviousPalette, kPaletteBytes) != 0)) {
    colourSize = kChunkHeaderBytes +
                 encodeColours(palette, flic->PreviousPalette, first, colours + kChunkHeaderBytes);
    chunkHeader(colours, colourSize, kColour256);
    std::memcpy(flic->PreviousPalette, palette, kPaletteBytes);
  }

  const uint8_t* pixels = nullptr;
  uint32_t pixelBytes = 0;
  uint16_t pixelType = 0;
  if (first || std::memcmp(frame, flic->PreviousFrame, raw) != 0) {
    if (!first) {
      // Only at 320 x 200 does the byte delta's 64000-byte limit match the
      // raw size; every other size takes the pixel-pair delta.
      if (flic->Width == 320 && flic->Height == 200) {
        pixelBytes = encodeByteDelta(frame, flic->PreviousFrame, flic->Width, flic->Height,
                                     flic->ChunkBuffer, raw);
        pixelType = kByteDelta;
      } else {
        pixelBytes = encodeWordDelta(frame, flic->PreviousFrame, flic->Width, flic->Height,
                                     flic->ChunkBuffer, raw - 1);
        pixelType = kWordDelta;
      }
      if (pixelBytes >= raw) pixelBytes = 0;
    }
    if (pixelBytes == 0) {
      pixelBytes = encodeByteRun(frame, flic->Width, flic->Height, flic->ChunkBuffer, raw - 1);
      pixelType = kByteRun;
    }
    pixels = flic->ChunkBuffer;
    if (pixelBytes == 0) {
      pixels = frame;
      pixelBytes = raw;
      pixelType = kCopy;
    }
  }

  const uint32_t pixelSize = pixels ? kChunkHeaderBytes + pixelBytes : 0;
  uint8_t h[kFrameHeaderBytes] = {};
  put32(h, kFrameHeaderBytes + colourSize + pixelSize);
  put16(h + 4, kFrameType);
  put16(h + 6, (colourSize ? 1 : 0) + (pixels ? 1 : 0));
  QOVFilePutNB(flic->File, h, kFrameHeaderBytes);
  if (colourSize) QOVFilePutNB(flic->File, colours, colourSize);
  if (pixels) {
    uint8_t ph[kChunkHeaderBytes];
    chunkHeader(ph, pixelSize, pixelType);
    QOVFilePutNB(flic->File, ph, kChunkHeaderBytes);
    QOVFilePutNB(flic->File, pixels, pixelBytes);
  }

  if (first) {
    std::memcpy(flic->FirstFrame, frame, raw);
    if (palette) std::memcpy(flic->FirstPalette, palette, kPaletteBytes);
    flic->SecondFrameOffset = static_cast<uint32_t>(QOVFileGetPos(flic->File));
  }
  std::memmove(flic->PreviousFrame, frame, raw);
  ++flic->FramesWritten;
  if (flic->File->WriteError) {
    flic->Error = 1;
    return 0;
  }
  return 1;
}

namespace qov::flic {

CloseResult closeWriter(QOVOFlic* flic) {
  if (!flic) return {};
  // The loop frame leads from the last frame back to the first; without a
  // first frame there is nothing to loop to.
  if (flic->FramesWritten > 0) QOVOFlicPutNext(flic, flic->FirstFrame, flic->FirstPalette);
  QOVFile* file = flic->File;
  const auto size = static_cast<uint32_t>(QOVFileSize(file));
  uint8_t h[kHeaderBytes];
  QOVFileSetPos(file, 0);
  if (QOVFileGetNB(file, h, kHeaderBytes) == kHeaderBytes) {
    // The count field is 16 bits; a longer animation keeps its first 65535
    // frames rather than a wrapped count.
    const uint32_t frames = flic->FramesWritten > 0 ? flic->FramesWritten - 1 : 0;
    put16(h + kAtFrames, std::min<uint32_t>(frames, 0xFFFF));
    put32(h + kAtFileSize, size);
    put32(h + kAtSecondFrame, flic->SecondFrameOffset);
    QOVFileSetPos(file, 0);
    QOVFilePutNB(file, h, kHeaderBytes);
  } else {
    flic->Error = 1;  // the header never reached the file
  }
  // Put on disk before the file counts as complete: some file systems only
  // tell then that they are full.
  QOVFileFlush(file, 1);
  CloseResult result;
  result.complete = flic->Error == 0 && file->WriteError == 0;
  result.onDisk = size;
  if (!result.complete) {
    struct stat st;
    result.onDisk = fstat(file->Handle, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  if (!qov::util::closeChecked(file)) result.complete = false;
  flic->File = nullptr;
  freeWriter(flic);
  return result;
}

}  // namespace qov::flic

QOV_API uint32_t QOVOFlicClose(QOVOFlic* flic) {
  return static_cast<uint32_t>(qov::flic::closeWriter(flic).onDisk);
}
