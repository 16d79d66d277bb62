#include "ginput/platform/decoders/aac_headers.h"

#include <iterator>

namespace qov::gstdec {
namespace {

constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
constexpr unsigned kConfigChannels[] = {0, 1, 2, 3, 4, 5, 6, 8};
constexpr unsigned kEscapeRateIndex = 15;
constexpr unsigned kEscapeObjectType = 31;
// The sync extension that signals SBR (and after it PS) behind a plain
// core configuration, for decoders that know nothing of SBR.
constexpr uint32_t kSbrSyncExtension = 0x2b7;
constexpr uint32_t kPsSyncExtension = 0x548;
// Above this an explicit rate (after the escape index) is no sound stream's.
constexpr uint32_t kMaxRate = 96000;

// Most significant bit first over a byte range. Past the end it gives zeros
// and remembers that it ran out, so a parser reads a whole structure and
// checks ok() once.
class MsbBitReader {
 public:
  explicit MsbBitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t bits(unsigned n) {  // n <= 32
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
      v <<= 1;
      if (pos_ >= bytes_.size() * 8) {
        overrun_ = true;
        continue;
      }
      v |= bytes_[pos_ / 8] >> (7 - pos_ % 8) & 1u;
      ++pos_;
    }
    return v;
  }
  bool flag() { return bits(1) != 0; }
  void skip(size_t n) {
    const size_t left = bitsLeft();
    if (n > left) {
      overrun_ = true;
      n = left;
    }
    pos_ += n;
  }
  void byteAlign() { skip((8 - pos_ % 8) % 8); }
  size_t bitsLeft() const { return bytes_.size() * 8 - pos_; }
  bool ok() const { return !overrun_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

unsigned readObjectType(MsbBitReader& r) {
  const unsigned type = r.bits(5);
  return type == kEscapeObjectType ? 32 + r.bits(6) : type;
}

// A sampling frequency index, or the 24-bit rate after the escape value;
// 0 for a reserved index.
uint32_t readRate(MsbBitReader& r) {
  const unsigned index = r.bits(4);
  return index == kEscapeRateIndex ? r.bits(24) : aacSampleRate(index);
}

// A program config element (the layout of a configuration 0 stream); the
// channels it places, 0 when it is cut short.
unsigned readProgramConfig(MsbBitReader& r) {
  r.skip(4 + 2 + 4);  // element tag, object type, rate index
  const unsigned front = r.bits(4), side = r.bits(4), back = r.bits(4), lfe = r.bits(2);
  const unsigned assoc = r.bits(3), coupling = r.bits(4);
  if (r.flag()) r.skip(4);  // mono mixdown element
  if (r.flag()) r.skip(4);  // stereo mixdown element
  if (r.flag()) r.skip(3);  // matrix mixdown index and pseudo-surround flag
  unsigned channels = lfe;
  for (unsigned i = 0; i < front + side + back; ++i) {
    channels += r.flag() ? 2 : 1;  // a channel pair or a single channel
    r.skip(4);
  }
  r.skip(4 * (lfe + assoc) + 5 * coupling);
  r.byteAlign();
  r.skip(8 * r.bits(8));  // comment
  return r.ok() ? channels : 0;
}

bool isCoreCoder(unsigned type) {
  return type == kAacMain || type == kAacLc || type == kAacSsr || type == kAacLtp;
}

}  // namespace

uint32_t aacSampleRate(unsigned index) {
  return index < std::size(kRates) ? kRates[index] : 0;
}

unsigned aacConfigChannels(unsigned config) {
  return config < std::size(kConfigChannels) ? kConfigChannels[config] : 0;
}

bool parseAdtsHeader(std::span<const uint8_t> bytes, AdtsHeader* header) {
  if (bytes.size() < kAdtsHeaderLength) return false;
  MsbBitReader r(bytes.first(kAdtsHeaderLength));
  if (r.bits(12) != 0xFFF) return false;
  AdtsHeader h{};
  h.mpegVersion = r.flag() ? 2 : 4;
  if (r.bits(2) != 0) return false;  // layer
  const bool crc = !r.flag();
  h.objectType = r.bits(2) + 1;
  h.rateIndex = r.bits(4);
  h.rate = aacSampleRate(h.rateIndex);
  r.skip(1);  // private bit
  h.channelConfig = r.bits(3);
  r.skip(4);  // original, home, copyright bits
  h.frameLength = r.bits(13);
  r.skip(11);  // buffer fullness
  h.rawBlocks = r.bits(2) + 1;
  h.headerLength = crc ? kAdtsHeaderLength + 2 : kAdtsHeaderLength;
  if (h.rate == 0 || h.frameLength <= h.headerLength) return false;
  *header = h;
  return true;
}

bool sameAdtsStream(const AdtsHeader& a, const AdtsHeader& b) {
  return a.mpegVersion == b.mpegVersion && a.objectType == b.objectType &&
         a.rateIndex == b.rateIndex && a.channelConfig == b.channelConfig;
}

AdtsSync findAdtsFrame(std::span<const uint8_t> bytes, bool inSync) {
  const size_t size = bytes.size();
  size_t p = 0;
  for (; p + 1 < size; ++p) {
    // The sync word and layer 0 before the whole header is read.
    if (bytes[p] != 0xFF || (bytes[p + 1] & 0xF6) != 0xF0) continue;
    if (size - p < kAdtsHeaderLength) return {AdtsSync::kNeedMore, p, 0, {}};
    AdtsHeader h;
    if (!parseAdtsHeader(bytes.subspan(p), &h)) continue;
    const size_t end = p + h.frameLength;
    if (end > size) return {AdtsSync::kNeedMore, p, 0, h};
    if (end == size || (inSync && p == 0)) return {AdtsSync::kFrame, p, h.frameLength, h};
    if (size - end < kAdtsHeaderLength) return {AdtsSync::kNeedMore, p, 0, h};
    AdtsHeader next;
    if (parseAdtsHeader(bytes.subspan(end), &next) && sameAdtsStream(h, next))
      return {AdtsSync::kFrame, p, h.frameLength, h};
  }
  // A last 0xFF may begin a header whose other bytes have not come yet.
  if (p < size && bytes[p] != 0xFF) ++p;
  return {AdtsSync::kNone, p, 0, {}};
}

bool parseAudioSpecificConfig(std::span<const uint8_t> bytes, AacConfig* config) {
  MsbBitReader r(bytes);
  AacConfig c{};
  c.objectType = readObjectType(r);
  c.rate = readRate(r);
  c.channelConfig = r.bits(4);
  uint32_t extensionRate = 0;
  if (c.objectType == kAacSbr || c.objectType == kAacPs) {
    c.sbr = true;
    c.ps = c.objectType == kAacPs;
    extensionRate = readRate(r);
    c.objectType = readObjectType(r);
  }
  if (!isCoreCoder(c.objectType) || c.rate == 0 || c.rate > kMaxRate || !r.ok()) return false;

  // The general audio coder's configuration.
  c.frameLength960 = r.flag();
  if (r.flag()) r.skip(14);  // core coder delay
  r.skip(1);                 // extension flag: none for these types
  c.channels = c.channelConfig == 0 ? readProgramConfig(r) : aacConfigChannels(c.channelConfig);
  if (c.channels == 0 || !r.ok()) return false;

  // Backward-compatible signalling of SBR and PS after the core's part.
  if (!c.sbr && r.bitsLeft() >= 16 && r.bits(11) == kSbrSyncExtension &&
      readObjectType(r) == kAacSbr && r.flag()) {
    c.sbr = true;
    extensionRate = readRate(r);
    if (r.bitsLeft() >= 12 && r.bits(11) == kPsSyncExtension) c.ps = r.flag();
    // A cut-short extension is not taken.
    if (!r.ok()) c.sbr = c.ps = false;
  }
  if (c.sbr && (extensionRate == 0 || extensionRate > kMaxRate)) return false;
  c.outputRate = c.sbr ? extensionRate : c.rate;
  *config = c;
  return true;
}

}  // namespace qov::gstdec
