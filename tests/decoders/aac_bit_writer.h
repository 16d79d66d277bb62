// Hand-built AAC bits for the decoder tests: configurations and frames the
// encoder the tests use cannot make.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/aac_tone_writer.h"

namespace qovtest {

// Most significant bit first, for hand-built configurations and frames.
class BitWriter {
 public:
  BitWriter& put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= static_cast<unsigned char>(0x80 >> used_ % 8);
      ++used_;
    }
    return *this;
  }
  BitWriter& align() {
    used_ = (used_ + 7) / 8 * 8;
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t used_ = 0;
};

// An AudioSpecificConfig: the object type, rate index and channel
// configuration, explicitly signalled SBR at `sbrRateIndex` when given.
inline Bytes audioConfig(unsigned type, unsigned rateIndex, unsigned channels,
                         int sbrRateIndex = -1) {
  BitWriter w;
  if (sbrRateIndex >= 0) {
    w.put(5, 5).put(rateIndex, 4).put(channels, 4).put(static_cast<unsigned>(sbrRateIndex), 4);
  } else {
    w.put(type, 5).put(rateIndex, 4).put(channels, 4);
  }
  if (sbrRateIndex >= 0) w.put(type, 5);
  w.put(0, 3);  // 1024-sample frames, no core coder, no extension
  return w.bytes();
}

// An ADTS frame around `payload`: MPEG-4, the object type (1 Main, 2 LC),
// rate index and channel configuration, with a (zero) CRC when asked.
inline Bytes adtsFrame(const Bytes& payload, unsigned rateIndex, unsigned channels,
                       bool crc = false, unsigned type = 2) {
  const size_t length = (crc ? 9 : 7) + payload.size();
  BitWriter w;
  w.put(0xFFF, 12).put(0, 1).put(0, 2).put(crc ? 0 : 1, 1).put(type - 1, 2).put(rateIndex, 4);
  w.put(0, 1).put(channels, 3).put(0, 4).put(static_cast<uint32_t>(length), 13).put(0x7FF, 11);
  w.put(0, 2);
  if (crc) w.put(0, 16);
  Bytes frame = w.bytes();
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace qovtest
