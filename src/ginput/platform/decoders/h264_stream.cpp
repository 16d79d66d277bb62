#include "ginput/platform/decoders/h264_stream.h"

#include <cstring>

namespace qov::gstdec::h264 {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// NAL unit types (the low 5 bits of the unit's first byte).
constexpr int kSliceNonIdr = 1;
constexpr int kSliceIdr = 5;
constexpr int kSei = 6;
constexpr int kSequenceParameterSet = 7;
constexpr int kPictureParameterSet = 8;
constexpr int kAccessUnitDelimiter = 9;

// Units that, after a picture's slices, begin the next access unit (types
// 14 to 18 are prefix, subset parameter set and reserved units).
bool beginsAccessUnit(int type) {
  return type == kSei || type == kSequenceParameterSet || type == kPictureParameterSet ||
         type == kAccessUnitDelimiter || (type >= 14 && type <= 18);
}

uint32_t readBigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = (v << 8) | p[i];
  return v;
}

// Copies `count` parameter sets, each behind a 16-bit length, from
// [*p, end) to `out` behind start codes. False when one runs past `end`.
bool copyParameterSets(const uint8_t** p, const uint8_t* end, int count,
                       std::vector<uint8_t>& out) {
  for (int i = 0; i < count; ++i) {
    if (end - *p < 2) return false;
    const size_t length = readBigEndian(*p, 2);
    *p += 2;
    if (static_cast<size_t>(end - *p) < length) return false;
    if (length > 0) {
      out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
      out.insert(out.end(), *p, *p + length);
    }
    *p += length;
  }
  return true;
}

}  // namespace

bool parseAvcConfig(const uint8_t* data, size_t size, AvcConfig& config) {
  // version, profile, compatibility, level, length size, SPS count
  if (data == nullptr || size < 6 || data[0] != 1) return false;
  config.profile = data[1];
  config.level = data[3];
  config.nalLengthSize = (data[4] & 0x03) + 1;
  config.parameterSets.clear();
  const uint8_t* p = data + 6;
  const uint8_t* const end = data + size;
  if (!copyParameterSets(&p, end, data[5] & 0x1f, config.parameterSets)) return false;
  if (p == end) return false;  // no PPS count
  const int ppsCount = *p++;
  return copyParameterSets(&p, end, ppsCount, config.parameterSets);
}

bool appendAnnexB(const uint8_t* data, size_t size, int nalLengthSize, std::vector<uint8_t>& out) {
  if (nalLengthSize < 1 || nalLengthSize > 4) return false;
  const size_t prefix = static_cast<size_t>(nalLengthSize);
  size_t at = 0;
  while (at < size) {
    if (size - at < prefix) return false;
    const size_t length = readBigEndian(data + at, nalLengthSize);
    at += prefix;
    if (size - at < length) return false;
    if (length > 0) {
      out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
      out.insert(out.end(), data + at, data + at + length);
    }
    at += length;
  }
  return true;
}

size_t AccessUnitScanner::next(const uint8_t* data, size_t size, bool atEnd) {
  // A unit starts at each 00 00 01; its type byte follows, and for a slice
  // the byte after that, whose top bit set means first_mb_in_slice == 0: the
  // first slice of a new picture (streams here send slices in order).
  size_t i = scanned_;
  while (size >= 5 && i <= size - 5) {
    const void* hit = std::memchr(data + i, 0, size - 4 - i);
    if (hit == nullptr) {
      i = size - 4;
      break;
    }
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
    if (data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    const int type = data[i + 3] & 0x1f;
    const bool slice = type == kSliceNonIdr || type == kSliceIdr;
    if (haveSlice_ && (beginsAccessUnit(type) || (slice && (data[i + 4] & 0x80) != 0))) {
      // A fourth zero in front of the start code goes with the next unit.
      const size_t length = i > 0 && data[i - 1] == 0 ? i - 1 : i;
      reset();
      return length;
    }
    haveSlice_ = haveSlice_ || slice;
    i += 3;
  }
  // The bytes from `i` on may hold a start code not yet complete.
  scanned_ = i;
  if (atEnd) {
    reset();
    return size;
  }
  return 0;
}

}  // namespace qov::gstdec::h264
