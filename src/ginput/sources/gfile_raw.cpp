#include "ginput/sources/gfile_raw.h"

#include <cstring>

#include "ginput/gfile_read.h"
#include "ginput/sources/source.h"
#include "qovutil/memory.h"
#include "qovutil/qovfile.h"
#include "util/byte_reader.h"

namespace qov::ginput {

namespace {

// The frame reader works on 32-bit copies of a frame, whose byte size must
// fit the allocator's 32-bit sizes.
constexpr uint32_t kMaxRawSide = 0x7FFFFFFF;
constexpr uint64_t kMaxRawPixels = (uint64_t{0xFFFFFFFF} - 64) / 4;

}  // namespace

std::optional<RawHeader> parseRawHeader(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  const uint8_t* magic = r.take(4);
  if (!magic || std::memcmp(magic, "RAWB", 4) != 0) return std::nullopt;
  RawHeader h;
  h.frames = r.le32();
  h.width = r.le32();
  h.height = r.le32();
  h.period = static_cast<int32_t>(r.le32());
  if (!r.ok() || h.frames == 0 || h.width == 0 || h.height == 0) return std::nullopt;
  // The width is also the frame pitch, a signed 32-bit value.
  if (h.width > kMaxRawSide || h.height > kMaxRawSide) return std::nullopt;
  if (uint64_t{h.width} * h.height > kMaxRawPixels) return std::nullopt;
  return h;
}

Rate rawSourceRate(int32_t period) {
  if (period > 0) return Rate{100000, static_cast<uint32_t>(period)};
  if (period == 0) return kStillRate;
  // -period in 64 bits: the most negative period is 2^31 ms.
  return Rate{1000, static_cast<uint32_t>(-static_cast<int64_t>(period))};
}

namespace {

// Any file with a name reaches this last step; one that is not a raw frame
// file fails the open.
OpenResult openRaw(GFile& g, OpenContext& ctx) {
  const FileProbe* probe = ctx.probe();
  const std::optional<RawHeader> h = probe ? parseRawHeader(probe->head()) : std::nullopt;
  if (!h) return OpenResult::kFailed;
  QOVFile* file = QOVFileOpen(kRawReadBuffer, ctx.name.c_str(), QOVFILE_READ);
  if (!file) return OpenResult::kFailed;
  QOVFileSetPos(file, kRawHeaderBytes);
  describePictures(g, {GFILE_KIND_RAW, "", h->frames, h->width, h->height, rawSourceRate(h->period),
                       8, static_cast<int32_t>(h->width)});
  g.RawFile = file;
  return OpenResult::kOpened;
}

enum class Records { kPixels, kOtherTag, kCut };

// Reads the records of one frame: palettes (tag 0) until the pixels (tag 1);
// any other tag ends the frame with the pixels as they were. `changed` is
// raised when a palette record changed SourcePalette.
Records readRawRecords(GFile& g, uint32_t frameBytes, uint8_t& changed) {
  for (;;) {
    uint8_t tag[4];
    if (QOVFileGetNB(g.RawFile, tag, 4) != 4) return Records::kCut;
    const uint32_t value = loadLe32(tag);
    if (value == kRawPaletteTag) {
      uint8_t palette[768];
      if (QOVFileGetNB(g.RawFile, palette, sizeof palette) != sizeof palette) return Records::kCut;
      changed |= takeSourcePalette(g, palette);
      continue;
    }
    if (value != kRawPixelsTag) return Records::kOtherTag;
    if (QOVFileGetNB(g.RawFile, g.FrameBuffer, frameBytes) != frameBytes) return Records::kCut;
    return Records::kPixels;
  }
}

ReadResult readRaw(GFile& g, const FrameSettings&) {
  const uint32_t w = g.SourceWidth;
  const uint32_t h = g.SourceHeight;
  // The open checked that a 32-bit frame of this size fits 32 bits.
  const uint32_t bytes = w * h;
  if (!g.FrameBuffer) {
    g.FrameBuffer = static_cast<uint8_t*>(utilmalloc(bytes));
    if (!g.FrameBuffer) return outOfMemory();
    std::memset(g.FrameBuffer, 0, bytes);
  }
  uint8_t changed = 0;
  // Frames before the range are read and dropped; their palette records
  // still count, since later frames build on them.
  if (!g.Started) {
    for (uint32_t i = 0; i < g.Skip; ++i) {
      sendSkipText(g, i);
      readRawRecords(g, bytes, changed);
    }
  }
  const Records read = readRawRecords(g, bytes, changed);
  g.FrameBytes = bytes;
  if (read == Records::kCut) return failed(CrashSite::kRaw, changed);
  return picture({g.FrameBuffer, static_cast<int32_t>(w), 8, w, h, g.SourcePalette}, changed);
}

void resetRaw(GFile& g) {
  if (g.RawFile) QOVFileSetPos(g.RawFile, kRawHeaderBytes);
}

void closeRaw(GFile& g) {
  releaseBuffer(g.FrameBuffer);
  if (g.RawFile) QOVFileClose(g.RawFile);
  g.RawFile = nullptr;
}

}  // namespace

extern const GFileSource kRawSource{"raw", ".raw", openRaw, readRaw, resetRaw, closeRaw};

}  // namespace qov::ginput
