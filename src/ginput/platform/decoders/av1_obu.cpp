/*
 * Splits AV1 bytes into OBUs by their headers and reads the configuration record without decoding
 * any payload. parseConfig and sequenceHeaderObu both walk a byte range by calling readObu and
 * stepping over the size it reports. Results that are spans point into the caller's bytes, so
 * those must outlive them.
 */
#include "ginput/platform/decoders/av1_obu.h"

namespace qov::gstdec::av1 {
namespace {

// An unsigned little-endian base-128 number of at most 8 bytes, whose value
// must fit 32 bits. Returns its length in bytes, or 0 when it is cut short
// or too large.
size_t readLeb128(std::span<const uint8_t> bytes, uint64_t& value) {
  value = 0;
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i) {
    // Seven bits a byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300, length 2. Eight bytes
    // fill 56 bits at most, so the shift cannot overflow.
    value |= uint64_t{bytes[i] & 0x7Fu} << (7 * i);
    if ((bytes[i] & 0x80) == 0) {
      return value <= UINT32_MAX ? i + 1 : 0;
    }
  }
  return 0;
}

}  // namespace

std::optional<Obu> readObu(std::span<const uint8_t> bytes) {
  if (bytes.empty() || (bytes[0] & 0x80) != 0) {
    return std::nullopt;
  }
  Obu obu;
  obu.type = (bytes[0] >> 3) & 0x0F;
  const bool extension = (bytes[0] & 0x04) != 0;
  const bool hasSize = (bytes[0] & 0x02) != 0;
  size_t at = 1;
  if (extension) {
    if (bytes.size() < 2) {
      return std::nullopt;
    }
    obu.temporalId = bytes[1] >> 5;
    obu.spatialId = (bytes[1] >> 3) & 0x03;
    at = 2;
  }
  if (hasSize) {
    uint64_t size = 0;
    const size_t length = readLeb128(bytes.subspan(at), size);
    if (length == 0) {
      return std::nullopt;
    }
    at += length;
    // `at` never exceeds bytes.size() here, so the subtraction holds.
    if (size > bytes.size() - at) {
      return std::nullopt;
    }
    obu.payloadSize = static_cast<size_t>(size);
  } else {
    // Without a size field the OBU takes all that remains, so it ends a caller's walk.
    obu.payloadSize = bytes.size() - at;
  }
  obu.headerSize = at;
  return obu;
}

std::optional<Config> parseConfig(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0x81) {  // marker bit and version 1
    return std::nullopt;
  }
  Config c;
  c.profile = bytes[1] >> 5;
  c.level = bytes[1] & 0x1F;
  c.tier = bytes[2] >> 7;
  const bool highBitDepth = (bytes[2] & 0x40) != 0;
  const bool twelveBit = (bytes[2] & 0x20) != 0;
  // The twelve-bit flag counts only with the high one: 0x60 gives 12, 0x40 gives 10, 0x20 alone 8.
  c.bitDepth = highBitDepth ? (twelveBit ? 12 : 10) : 8;
  c.monochrome = (bytes[2] & 0x10) != 0;
  c.subsamplingX = (bytes[2] >> 3) & 1;
  c.subsamplingY = (bytes[2] >> 2) & 1;
  c.configObus = bytes.subspan(4);
  for (std::span<const uint8_t> rest = c.configObus; !rest.empty();) {
    const std::optional<Obu> obu = readObu(rest);
    if (!obu) {
      return std::nullopt;
    }
    // size() is at least 1 and within rest, so the loop advances and ends.
    rest = rest.subspan(obu->size());
  }
  return c;
}

std::span<const uint8_t> sequenceHeaderObu(std::span<const uint8_t> obus) {
  std::span<const uint8_t> found;
  while (!obus.empty()) {
    const std::optional<Obu> obu = readObu(obus);
    if (!obu) {
      // Damage after a sequence header discards the one already found.
      return {};
    }
    if (obu->type == kObuSequenceHeader) {
      found = obus.first(obu->size());
    }
    obus = obus.subspan(obu->size());
  }
  return found;
}

}  // namespace qov::gstdec::av1
