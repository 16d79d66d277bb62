// H.264 stream parsing that the private decoder element does itself, in plain
// functions over bytes so that it can be tested and fuzzed without GStreamer:
// the decoder configuration record that MP4 and QuickTime files carry
// ("avcC"), the length-prefixed NAL units of such files, and access unit
// boundaries in an Annex B byte stream. The decoder library takes Annex B.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qov::gstdec::h264 {

struct AvcConfig {
  uint8_t profile = 0;
  uint8_t level = 0;
  int nalLengthSize = 4;  // bytes in front of each NAL unit of a sample: 1, 2, 3 or 4
  // The record's sequence and picture parameter sets, each behind a start
  // code, ready to go in front of the first access unit.
  std::vector<uint8_t> parameterSets;
};

// Reads a decoder configuration record. False when it is not one (too short,
// wrong version, a parameter set running past the end); `config` is then
// left unspecified. Bytes after the picture parameter sets (the High
// profiles' extension) are ignored.
bool parseAvcConfig(const uint8_t* data, size_t size, AvcConfig& config);

// Appends the NAL units of a length-prefixed sample to `out`, each behind a
// 4-byte start code; empty units are skipped. Stops at the first length that
// runs past the sample and returns false (the units before it are kept), so a
// truncated sample still yields what it holds whole.
bool appendAnnexB(const uint8_t* data, size_t size, int nalLengthSize, std::vector<uint8_t>& out);

// What a sequence parameter set says about the pictures, as far as the
// decoder library cares.
struct SequenceFormat {
  int profile = 0;
  int chromaFormat = 1;      // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  int bitDepth = 8;          // the larger of luma and chroma
  bool frameMbsOnly = true;  // false for interlaced (field or MBAFF) coding
};

// Reads the start of a sequence parameter set unit (`nal` starts at its
// header byte, emulation prevention bytes still in). False when it is cut
// short or holds impossible values.
bool parseSequenceFormat(const uint8_t* nal, size_t size, SequenceFormat& format);

// Looks through an Annex B access unit for a sequence parameter set of a
// kind libopenh264 does not decode (interlaced, not 4:2:0, deeper than 8
// bits) and returns why, or null when there is none.
const char* unsupportedSequence(const uint8_t* data, size_t size);

// Finds access units in an Annex B byte stream that arrives in pieces of any
// size. The caller keeps the stream's unconsumed bytes in one buffer that
// starts where the current access unit starts, and offers all of it on each
// call; the scan resumes where it stopped, so a large unit is walked once.
class AccessUnitScanner {
 public:
  // The length of the access unit at the front of `data`, or 0 while its end
  // is not in `data` yet. With `atEnd` (no bytes follow), whatever is left is
  // the last unit. After a non-zero result the caller drops that many bytes
  // from the front of its buffer before the next call.
  size_t next(const uint8_t* data, size_t size, bool atEnd);

  // Forgets a partly scanned unit (the caller emptied its buffer).
  void reset() {
    scanned_ = 0;
    haveSlice_ = false;
  }

 private:
  size_t scanned_ = 0;      // bytes of the current unit already looked at
  bool haveSlice_ = false;  // the current unit holds a slice of a picture
};

}  // namespace qov::gstdec::h264
