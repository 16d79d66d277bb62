#include "ginput/sources/gfile_raw.h"

#include <cstring>

#include "qovutil/qovfile.h"

namespace qov::ginput {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The frame reader works on 32-bit copies of a frame, whose byte size must
// fit the allocator's 32-bit sizes.
constexpr uint32_t kMaxRawSide = 0x7FFFFFFF;
constexpr uint64_t kMaxRawPixels = (uint64_t{0xFFFFFFFF} - 64) / 4;

}  // namespace

std::optional<RawHeader> parseRawHeader(const uint8_t* bytes, size_t size) {
  if (!bytes || size < kRawHeaderBytes) return std::nullopt;
  if (std::memcmp(bytes, "RAWB", 4) != 0) return std::nullopt;
  RawHeader h;
  h.frames = le32(bytes + 4);
  h.width = le32(bytes + 8);
  h.height = le32(bytes + 12);
  h.period = static_cast<int32_t>(le32(bytes + 16));
  if (h.frames == 0 || h.width == 0 || h.height == 0) return std::nullopt;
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

bool openRawFile(GFile& g, const char* name) {
  QOVFile* file = QOVFileOpen(kRawReadBuffer, name, QOVFILE_READ);
  if (!file) return false;
  uint8_t header[kRawHeaderBytes];
  const uint32_t got = QOVFileGetNB(file, header, sizeof header);
  const std::optional<RawHeader> h = parseRawHeader(header, got);
  if (!h) {
    QOVFileClose(file);
    return false;
  }
  const Rate rate = rawSourceRate(h->period);
  g.Kind = GFILE_KIND_RAW;
  g.TypeName[0] = 0;
  g.Frames = h->frames;
  g.SourceWidth = h->width;
  g.SourceHeight = h->height;
  g.SourceRateNum = rate.num;
  g.SourceRateDen = rate.den;
  g.SourceDepth = 8;
  g.FramePitch = static_cast<int32_t>(h->width);
  g.RawFile = file;
  return true;
}

}  // namespace qov::ginput
