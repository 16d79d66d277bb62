// FLIC reader: FLI and FLC headers, frame chunks and the pixel and colour
// subchunks, into a caller's padded 8-bit frame buffer.
#include "flic/flic_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "flic/flic_format.h"
#include "qovutil/flic.h"
#include "qovutil/memory.h"
#include "qovutil/strings.h"
#include "util/byte_reader.h"

namespace qov::flic {

namespace {

// True when `n` bytes at column `col` of row `row` lie inside the buffer's
// picture rows and within the row's pitch. Columns and rows are 64-bit so
// that no sum of skips can wrap back into range.
bool fits(const FrameTarget& t, uint64_t row, uint64_t col, uint64_t n) {
  return row < t.height && col + n <= t.pitch;
}

uint8_t* at(const FrameTarget& t, uint64_t row, uint64_t col) {
  return t.pixels + static_cast<size_t>(row) * t.pitch + static_cast<size_t>(col);
}

// Colour packets: skip count, entry count (0 = 256), three bytes per entry.
// Components of 64-level palettes are widened so that 63 becomes 255.
void decodeColours(ByteReader r, uint8_t* palette, bool sixBit) {
  const uint32_t packets = r.le16();
  if (packets == 0 || packets > kMaxCount) return;
  uint32_t index = 0;
  for (uint32_t p = 0; p < packets; ++p) {
    index += r.u8();
    uint32_t count = r.u8();
    if (!r.ok()) return;
    if (count == 0) count = 256;
    const uint8_t* src = r.take(size_t{count} * 3);
    if (!src) return;
    for (uint32_t i = 0; i < count && index + i < 256; ++i)
      for (uint32_t c = 0; c < 3; ++c) {
        const uint8_t v = src[i * 3 + c];
        palette[(index + i) * 3 + c] = sixBit ? static_cast<uint8_t>(v << 2 | v >> 4) : v;
      }
    index += count;
  }
}

// Line-coded delta on pixel pairs. Per line, control words first: a row skip
// (top bits 11), or the row's last picture byte (top bits 10, for odd
// widths, followed by the packet count), or the packet count itself.
void decodeWordDelta(ByteReader r, const FrameTarget& t) {
  const uint32_t lines = r.le16();
  uint64_t row = 0;
  for (uint32_t line = 0; line < lines; ++line) {
    uint32_t packets = 0;
    for (;;) {
      const uint16_t word = r.le16();
      if (!r.ok()) return;
      if ((word & kWordTopMask) == kWordSkipRows) {
        row += 0x10000u - word;
        continue;
      }
      if ((word & kWordTopMask) == kWordLastByte) {
        if (t.width > 0 && fits(t, row, t.width - 1, 1))
          *at(t, row, t.width - 1) = static_cast<uint8_t>(word);
        packets = r.le16();
        if (!r.ok()) return;
      } else {
        packets = word;
      }
      break;
    }
    uint64_t col = 0;
    for (uint32_t p = 0; p < packets; ++p) {
      col += r.u8();
      const auto c = static_cast<int8_t>(r.u8());
      if (!r.ok()) return;
      if (c >= 0) {
        const uint32_t n = 2u * static_cast<uint32_t>(c);
        const uint8_t* src = r.take(n);
        if (!src) return;
        if (fits(t, row, col, n)) std::memcpy(at(t, row, col), src, n);
        col += n;
      } else {
        const uint32_t n = 2u * static_cast<uint32_t>(-c);
        const uint8_t* pair = r.take(2);
        if (!pair) return;
        if (fits(t, row, col, n)) {
          uint8_t* dst = at(t, row, col);
          for (uint32_t i = 0; i < n; i += 2) {
            dst[i] = pair[0];
            dst[i + 1] = pair[1];
          }
        }
        col += n;
      }
    }
    ++row;
  }
}

// Line-coded delta on bytes: first row, line count, then per line a packet
// count and packets of column skip and signed count.
void decodeByteDelta(ByteReader r, const FrameTarget& t) {
  uint64_t row = r.le16();
  const uint32_t lines = r.le16();
  if (!r.ok() || lines == 0 || lines > kMaxCount) return;
  for (uint32_t line = 0; line < lines; ++line, ++row) {
    const uint32_t packets = r.u8();
    uint64_t col = 0;
    for (uint32_t p = 0; p < packets; ++p) {
      col += r.u8();
      const auto c = static_cast<int8_t>(r.u8());
      if (!r.ok()) return;
      if (c >= 0) {
        const uint32_t n = static_cast<uint32_t>(c);
        const uint8_t* src = r.take(n);
        if (!src) return;
        if (fits(t, row, col, n)) std::memcpy(at(t, row, col), src, n);
        col += n;
      } else {
        const uint32_t n = static_cast<uint32_t>(-c);
        const uint8_t v = r.u8();
        if (!r.ok()) return;
        if (fits(t, row, col, n)) std::memset(at(t, row, col), v, n);
        col += n;
      }
    }
  }
}

// A whole frame run-length coded, row by row: an unused byte, then runs
// (positive count: one byte repeated) and literals (negative count) until the
// row's width is reached.
void decodeByteRun(ByteReader r, const FrameTarget& t) {
  for (uint32_t row = 0; row < t.height; ++row) {
    r.u8();
    uint64_t col = 0;
    while (col < t.width) {
      const auto c = static_cast<int8_t>(r.u8());
      if (!r.ok()) return;
      if (c >= 0) {
        const uint32_t n = static_cast<uint32_t>(c);
        const uint8_t v = r.u8();
        if (!r.ok()) return;
        if (fits(t, row, col, n)) std::memset(at(t, row, col), v, n);
        col += n;
      } else {
        const uint32_t n = static_cast<uint32_t>(-c);
        const uint8_t* src = r.take(n);
        if (!src) return;
        if (fits(t, row, col, n)) std::memcpy(at(t, row, col), src, n);
        col += n;
      }
    }
  }
}

void decodeCopy(ByteReader r, const FrameTarget& t) {
  for (uint32_t row = 0; row < t.height; ++row) {
    const uint8_t* src = r.take(t.width);
    if (!src) return;
    std::memcpy(at(t, row, 0), src, t.width);
  }
}

void decodeBlack(const FrameTarget& t) {
  for (uint32_t row = 0; row < t.height; ++row)
    std::memset(at(t, row, 0), 0, t.width);
}

// FLC periods: whole milliseconds in the speed field, optionally refined to
// 10 us by the precise-period field when the two agree.
int32_t flcPeriod(const uint8_t* header) {
  const uint32_t speed = loadLe32(header + kAtSpeed);
  const uint32_t ms = speed == 0 || speed > 30000 ? 200 : speed;
  const auto precise = static_cast<int32_t>(loadLe32(header + kAtPrecisePeriod));
  if (precise < 0 && static_cast<int64_t>(precise / -100) == static_cast<int64_t>(speed))
    return precise;
  return -100 * static_cast<int32_t>(ms);
}

// FLI periods are in 1/70 s; anything of 30 s or more (or 0) is 200 ms.
int32_t fliPeriod(const uint8_t* header) {
  const uint32_t speed = loadLe32(header + kAtSpeed);
  // In unsigned 32-bit arithmetic, wrap included, as FLI periods have always been read.
  uint32_t p = speed * 100000u / 70u;
  if (p == 0 || p > 3000000) p = 20000;
  return -static_cast<int32_t>(p);
}

}  // namespace

std::optional<Header> parseHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const uint8_t* h = bytes.data();
  const uint16_t magic = loadLe16(h + kAtMagic);
  const bool flc = magic == kMagicFlc;
  if (!flc && magic != kMagicFli) return std::nullopt;
  Header out;
  out.fileSize = loadLe32(h + kAtFileSize);
  out.frames = loadLe16(h + kAtFrames);
  out.width = loadLe16(h + kAtWidth);
  out.height = loadLe16(h + kAtHeight);
  if (flc && (out.width > kFlcMaxSide || out.height > kFlcMaxSide || loadLe16(h + kAtDepth) != 8))
    return std::nullopt;
  out.period = flc ? flcPeriod(h) : fliPeriod(h);
  out.firstFrame = flc ? loadLe32(h + kAtFirstFrame) : kFliFirstFrame;
  return out;
}

FrameHeader parseFrameHeader(std::span<const uint8_t, kFrameHeaderBytes> bytes) {
  const uint32_t size = loadLe32(bytes.data());
  return {size >= kFrameHeaderBytes ? size - kFrameHeaderBytes : 0, loadLe16(bytes.data() + 6)};
}

bool decodeFrame(std::span<const uint8_t> data, uint32_t chunks, const FrameTarget& target) {
  ByteReader frame(data);
  bool colours = false;
  for (uint32_t i = 0; i < chunks && frame.left() >= kChunkHeaderBytes; ++i) {
    const uint32_t chunkSize = frame.le32();
    const uint16_t type = frame.le16();
    if (chunkSize < kChunkHeaderBytes) break;
    // Some writers declare a raw frame a few bytes short of the picture while
    // the frame chunk holds all of it: raw pixels are bounded by the frame.
    const ByteReader toFrameEnd(frame.rest());
    const ByteReader chunk = frame.narrow(chunkSize - kChunkHeaderBytes);
    switch (type) {
      case kColour256:
      case kColour64:
        decodeColours(chunk, target.palette, type == kColour64);
        colours = true;
        break;
      case kWordDelta:
        decodeWordDelta(chunk, target);
        break;
      case kByteDelta:
        decodeByteDelta(chunk, target);
        break;
      case kBlack:
        decodeBlack(target);
        break;
      case kByteRun:
        decodeByteRun(chunk, target);
        break;
      case kCopy:
        decodeCopy(toFrameEnd, target);
        break;
      default:  // postage stamps and anything unknown
        break;
    }
  }
  return colours;
}

namespace {

QOVFile* openCandidate(const std::string& name) {
  return QOVFileOpen(kFileBuffer, name.c_str(), QOVFILE_READ);
}

void rewind(QOVFlic* f) {
  f->FramesDone = 0;
  QOVFileSetPos(f->File, f->FirstFrameOffset);
}

// Reads a frame's data and decodes it into the buffer. The data is allocated
// only when the file holds it, so a size field never makes the reader
// allocate more than the file's own size. Some writers declare the last frame
// up to kLastFrameShortfall bytes longer than the file: its bytes that are
// there are decoded, the missing end taken as data cut short. A frame that
// cannot be read otherwise (the file ends further inside it, a read fails, or
// there is no memory for it) is not decoded: the file moves past it as a
// whole read would have.
uint32_t readFrame(QOVFlic* f, const FrameHeader& frame, uint8_t* buffer) {
  const uint32_t size = frame.dataBytes;
  if (size == 0) return QOVFLIC_FRAME;
  QOVFile* file = f->File;
  const uint64_t pos = QOVFileGetPos(file);
  const uint64_t end = QOVFileSize(file);
  const uint64_t left = end > pos ? end - pos : 0;
  const auto held = static_cast<uint32_t>(std::min<uint64_t>(size, left));
  const bool fits = held > 0 && size - held <= kLastFrameShortfall;
  auto* data = fits ? static_cast<uint8_t*>(utilmalloc(held)) : nullptr;
  const bool read = data && QOVFileGetNB(file, data, held) == held;
  if (!read) {
    utilfree(data);
    QOVFileSetPos(file, std::min<uint64_t>(pos + size, end));
    return QOVFLIC_FAILED;
  }
  const FrameTarget target{buffer, f->Pitch, f->Width, f->Height, f->Palette};
  const bool colours = decodeFrame({data, held}, frame.chunks, target);
  utilfree(data);
  return colours ? QOVFLIC_FRAME_PALETTE : QOVFLIC_FRAME;
}

}  // namespace

}  // namespace qov::flic

using namespace qov::flic;

QOV_API QOVFlic* QOVFlicOpen(const char* name) {
  if (!name) return nullptr;
  QOVFile* file = nullptr;
  if (HasExtension(name)) {
    file = openCandidate(name);
  } else {
    file = openCandidate(std::string(name) + ".flc");
    if (!file) file = openCandidate(std::string(name) + ".fli");
  }
  if (!file) return nullptr;

  uint8_t h[kHeaderBytes];
  const uint32_t got = QOVFileGetNB(file, h, kHeaderBytes);
  const std::optional<Header> header = parseHeader({h, got});
  auto* f = header ? static_cast<QOVFlic*>(utilmalloc(sizeof(QOVFlic))) : nullptr;
  if (!f) {
    QOVFileClose(file);
    return nullptr;
  }
  std::memset(f, 0, sizeof(*f));
  f->File = file;
  f->FileSize = header->fileSize;
  f->FrameCount = header->frames;
  f->Width = header->width;
  f->Height = header->height;
  f->Pitch = (f->Width + 3) & ~3u;
  f->Rows = (f->Height + 3) & ~3u;
  f->FramePeriod = header->period;
  f->FirstFrameOffset = header->firstFrame;
  rewind(f);
  return f;
}

QOV_API uint32_t QOVFlicGetNext(QOVFlic* flic, uint8_t* buffer) {
  if (!flic || !flic->File || !buffer) return QOVFLIC_FAILED;
  if (flic->FramesDone >= flic->FrameCount) rewind(flic);
  if (flic->FramesDone == 0) std::memset(buffer, 0, static_cast<size_t>(flic->Pitch) * flic->Rows);

  uint8_t h[kFrameHeaderBytes];
  if (QOVFileGetNB(flic->File, h, kFrameHeaderBytes) != kFrameHeaderBytes) return QOVFLIC_FAILED;
  const FrameHeader frame = parseFrameHeader(h);
  flic->LastFrameSize = frame.dataBytes;
  const uint32_t result = readFrame(flic, frame, buffer);
  ++flic->FramesDone;

  if (flic->FramesDone == 1) {
    // The first frame decoded from a cleared buffer may have written into
    // the row padding; callers rely on padding being 0 from here on.
    const uint32_t pad = flic->Pitch - flic->Width;
    if (pad)
      for (uint32_t row = 0; row < flic->Height; ++row)
        std::memset(buffer + static_cast<size_t>(row) * flic->Pitch + flic->Width, 0, pad);
    std::memset(buffer + static_cast<size_t>(flic->Height) * flic->Pitch, 0,
                static_cast<size_t>(flic->Rows - flic->Height) * flic->Pitch);
  }
  return result;
}

QOV_API uint32_t QOVFlicGoto(QOVFlic* flic, uint32_t frame, uint8_t* buffer) {
  if (!flic || !flic->File) return QOVFLIC_FAILED;
  frame = std::min(frame, flic->FrameCount);
  if (frame <= flic->FramesDone) rewind(flic);
  uint32_t result = QOVFLIC_FRAME;
  while (flic->FramesDone < frame) {
    const uint32_t r = QOVFlicGetNext(flic, buffer);
    if (r == QOVFLIC_FAILED) return QOVFLIC_FAILED;
    if (r == QOVFLIC_FRAME_PALETTE) result = QOVFLIC_FRAME_PALETTE;
  }
  return result;
}

QOV_API uint8_t* QOVFlicGetPalette(QOVFlic* flic) {
  return flic ? flic->Palette : nullptr;
}

QOV_API char* QOVFlicGetName(QOVFlic* flic, char* dest) {
  if (!flic || !flic->File) return nullptr;
  return QOVFileGetName(flic->File, dest);
}

QOV_API void QOVFlicClose(QOVFlic* flic) {
  if (!flic) return;
  if (flic->File) QOVFileClose(flic->File);
  utilfree(flic);
}
