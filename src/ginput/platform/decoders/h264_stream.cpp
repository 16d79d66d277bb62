#include "ginput/platform/decoders/h264_stream.h"

#include <algorithm>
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

// Reads bits of a unit's payload with emulation prevention removed; past the
// end it gives zeros and remembers that it ran out.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) {
    // 00 00 03 carries 00 00: the 03 is not payload.
    payload_.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      payload_.push_back(data[i]);
    }
  }

  uint32_t bit() {
    if (pos_ >= payload_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const uint32_t b = (payload_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }

  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 1) | bit();
    return v;
  }

  // ue(v); a code longer than 32 bits marks the reader as overrun.
  uint32_t unsignedGolomb() {
    int zeros = 0;
    while (bit() == 0) {
      if (overrun_ || ++zeros > 31) {
        overrun_ = true;
        return 0;
      }
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
  }

  int32_t signedGolomb() {
    const uint32_t k = unsignedGolomb();
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

  bool overrun() const { return overrun_; }

 private:
  std::vector<uint8_t> payload_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// Profiles whose parameter sets name the chroma format and bit depths.
bool namesChromaFormat(int profile) {
  for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (profile == p) return true;
  }
  return false;
}

void skipScalingList(BitReader& r, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && !r.overrun(); ++j) {
    // A valid delta lies in -128..127; a damaged one may be anything, so the
    // sum is taken in 64 bits and brought into 0..255.
    if (next != 0) next = static_cast<int>(((int64_t{last} + r.signedGolomb()) % 256 + 256) % 256);
    last = next == 0 ? last : next;
  }
}

}  // namespace

bool parseSequenceFormat(const uint8_t* nal, size_t size, SequenceFormat& format) {
  // An SPS worth reading fits in far less; the limit bounds the copy.
  constexpr size_t kMaxBytes = 4096;
  if (nal == nullptr || size < 4 || (nal[0] & 0x1f) != kSequenceParameterSet) return false;
  BitReader r(nal + 1, std::min(size - 1, kMaxBytes));
  format = SequenceFormat{};
  format.profile = static_cast<int>(r.bits(8));
  r.bits(16);                                 // constraint flags, level
  if (r.unsignedGolomb() > 31) return false;  // seq_parameter_set_id
  if (namesChromaFormat(format.profile)) {
    format.chromaFormat = static_cast<int>(r.unsignedGolomb());
    if (format.chromaFormat > 3) return false;
    if (format.chromaFormat == 3) r.bit();  // separate_colour_plane_flag
    const uint32_t lumaDepth = r.unsignedGolomb() + 8;
    const uint32_t chromaDepth = r.unsignedGolomb() + 8;
    if (lumaDepth > 14 || chromaDepth > 14) return false;
    format.bitDepth = static_cast<int>(std::max(lumaDepth, chromaDepth));
    r.bit();             // qpprime_y_zero_transform_bypass_flag
    if (r.bit() != 0) {  // seq_scaling_matrix_present_flag
      const int lists = format.chromaFormat != 3 ? 8 : 12;
      for (int i = 0; i < lists && !r.overrun(); ++i) {
        if (r.bit() != 0) skipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  if (r.unsignedGolomb() > 12) return false;  // log2_max_frame_num_minus4
  const uint32_t pocType = r.unsignedGolomb();
  if (pocType == 0) {
    if (r.unsignedGolomb() > 12) return false;  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    r.bit();  // delta_pic_order_always_zero_flag
    r.signedGolomb();
    r.signedGolomb();
    const uint32_t cycle = r.unsignedGolomb();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && !r.overrun(); ++i)
      r.signedGolomb();
  } else if (pocType != 2) {
    return false;
  }
  r.unsignedGolomb();  // max_num_ref_frames
  r.bit();             // gaps_in_frame_num_value_allowed_flag
  r.unsignedGolomb();  // pic_width_in_mbs_minus1
  r.unsignedGolomb();  // pic_height_in_map_units_minus1
  format.frameMbsOnly = r.bit() != 0;
  return !r.overrun();
}

const char* unsupportedSequence(const uint8_t* data, size_t size) {
  for (size_t i = 0; size >= 4 && i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t* nal = data + i + 3;
    // The unit runs to the next start code (or the end); the fields read
    // here come first, so the whole rest is given and the reader stops early.
    SequenceFormat format;
    if ((nal[0] & 0x1f) != kSequenceParameterSet ||
        !parseSequenceFormat(nal, size - i - 3, format)) {
      continue;
    }
    if (!format.frameMbsOnly) return "interlaced H.264 (field or MBAFF coding)";
    if (format.chromaFormat != 1) return "H.264 in a chroma format other than 4:2:0";
    if (format.bitDepth != 8) return "H.264 deeper than 8 bits";
  }
  return nullptr;
}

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
