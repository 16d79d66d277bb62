/*
 * Turns one plane's bit stream into queues of values that block decoding then takes one at a time.
 * setUp needs the plane's width to be set already, readDescriptions reads the codes at the plane's
 * start, and refill then runs at each band start and loads the queues that are empty. The fill
 * routines share one bit reader, so the order of the reads is part of the format: moving one
 * shifts what follows it.
 */
#include "zelk/zelk_bundles.h"

#include <bit>
#include <initializer_list>

namespace qov::zelk {

namespace {

// N of each bundle for a plane `w` pixels wide.
uint32_t limitOf(ZelkBundleKind k, uint32_t w) {
  // For a width of 320, b is 40, which gives 64 x 40 + 511 = 3071 for colours and 551 for the
  // default case.
  const uint32_t b = w / 8;
  switch (k) {
    case kSubTypes:
      return w / 16 + 511;
    case kColours:
      return 64 * b + 511;
    case kPatterns:
      return w + 511;
    case kRuns:
      return 48 * b + 511;
    default:
      return b + 511;
  }
}

bool isDc(uint32_t k) {
  return k == kIntraDc || k == kInterDc;
}

}  // namespace

uint64_t zelkBundleScratchBytes(uint32_t width) {
  uint64_t n = 0;
  // These sizes must stay in step with the pointer steps in setUp, which carves up the same
  // buffer.
  for (uint32_t k = 0; k < kBundleCount; ++k)
    n += (uint64_t{limitOf(ZelkBundleKind(k), width)} + 1) * (isDc(k) ? 2 : 1);
  return n;
}

void ZelkPlaneDecoder::setUp(uint8_t* scratch, uint32_t scratchWidth) {
  // Clears positions and ended flags, so a bundle that ended in an earlier plane is refilled
  // again.
  for (ZelkBundle& b : bundles)
    b = ZelkBundle{};
  // The DC bundles come first, so that their 16-bit values are aligned.
  uint8_t* p = scratch;
  for (uint32_t k : {kIntraDc, kInterDc}) {
    bundles[k].words = reinterpret_cast<int16_t*>(p);
    p += 2 * (uint64_t{limitOf(ZelkBundleKind(k), scratchWidth)} + 1);
  }
  for (uint32_t k = 0; k < kBundleCount; ++k) {
    ZelkBundle& b = bundles[k];
    if (!isDc(k)) {
      b.bytes = p;
      p += limitOf(ZelkBundleKind(k), scratchWidth) + 1;
    }
    // Space is laid out by scratchWidth but the limit comes from width, so width must not exceed
    // scratchWidth or a full refill could run into the next bundle.
    b.limit = limitOf(ZelkBundleKind(k), width);
    // A limit of 551 needs 10 bits, which can hold up to 1023, so refill still has to compare the
    // count with the limit.
    b.countBits = static_cast<uint32_t>(std::bit_width(b.limit));
  }
}

void ZelkPlaneDecoder::readDescriptions() {
  zelkReadDescription(bits, codes[kBlockTypes]);
  zelkReadDescription(bits, codes[kSubTypes]);
  for (ZelkCodeDescription& d : high)
    zelkReadDescription(bits, d);
  for (uint32_t k : {kColours, kPatterns, kXOffsets, kYOffsets, kRuns})
    zelkReadDescription(bits, codes[k]);
  // The plane's first colour is therefore decoded with high[0].
  lastHigh = 0;
}

void ZelkPlaneDecoder::fillTypes(ZelkBundle& b, const ZelkCodeDescription& d, uint32_t count,
                                 bool repeats) {
  if (bits.bit()) {
    const auto v = static_cast<uint8_t>(bits.bits(4));
    for (uint32_t i = 0; i < count; ++i)
      b.bytes[i] = v;
    return;
  }
  if (!repeats) {
    for (uint32_t i = 0; i < count; ++i)
      b.bytes[i] = static_cast<uint8_t>(zelkDecode(bits, d));
    return;
  }
  static constexpr uint8_t kRepeats[4] = {4, 8, 12, 32};
  // A repeat symbol that comes first repeats 0.
  uint8_t last = 0;
  // Each symbol stores at least one value, so this ends within count
  // symbols; repeats that would run past the count are cut.
  for (uint32_t i = 0; i < count;) {
    const uint32_t s = zelkDecode(bits, d);
    if (s < 12) {
      last = static_cast<uint8_t>(s);
      b.bytes[i++] = last;
      continue;
    }
    // Symbols 12-15 index the table: 3 followed by 13 gives one 3 and then eight more.
    for (uint32_t r = kRepeats[s - 12]; r > 0 && i < count; --r)
      b.bytes[i++] = last;
  }
}

uint32_t ZelkPlaneDecoder::colour() {
  // The previous high nibble picks the code for this one. It carries over from one refill to the
  // next within a plane.
  const uint32_t h = zelkDecode(bits, high[lastHigh]);
  lastHigh = h;
  const uint32_t v = 16 * h + zelkDecode(bits, codes[kColours]);
  if (!oldColours) return v;
  // The old form is a sign bit and a magnitude around 128: 0x05 becomes 133 and 0x85 becomes 123.
  return v & 0x80 ? 128 - (v & 0x7F) : 128 + (v & 0x7F);
}

void ZelkPlaneDecoder::fillColours(ZelkBundle& b, uint32_t count) {
  if (bits.bit()) {
    const auto v = static_cast<uint8_t>(colour());
    for (uint32_t i = 0; i < count; ++i)
      b.bytes[i] = v;
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    b.bytes[i] = static_cast<uint8_t>(colour());
}

void ZelkPlaneDecoder::fillOffsets(ZelkBundle& b, const ZelkCodeDescription& d, uint32_t count) {
  // A zero has no sign bit in the stream. Negatives are stored as two's complement bytes, so -3 is
  // kept as 253 and nextSigned turns it back.
  auto sign = [this](int32_t v) { return v != 0 && bits.bit() ? -v : v; };
  if (bits.bit()) {
    const auto v = static_cast<uint8_t>(sign(static_cast<int32_t>(bits.bits(4))));
    for (uint32_t i = 0; i < count; ++i)
      b.bytes[i] = v;
    return;
  }
  for (uint32_t i = 0; i < count; ++i)
    b.bytes[i] = static_cast<uint8_t>(sign(static_cast<int32_t>(zelkDecode(bits, d))));
}

void ZelkPlaneDecoder::fillDc(ZelkBundle& b, uint32_t count, bool signedFirst) {
  // Values are 16-bit: sums wrap.
  uint32_t last;
  if (signedFirst) {
    last = bits.bits(10);
    if (last != 0 && bits.bit()) last = 0u - last;
  } else {
    last = bits.bits(11);
  }
  // Written without a check, as refill calls this only with a count of at least 1.
  b.words[0] = static_cast<int16_t>(last);
  for (uint32_t i = 1; i < count;) {
    const uint32_t size = bits.bits(4);
    // Up to eight differences share one size; a count of 12 is the first value, a group of 8 and a
    // group of 3. Size 0 repeats the last value.
    const uint32_t group = count - i < 8 ? count - i : 8;
    for (uint32_t g = 0; g < group; ++g, ++i) {
      if (size != 0) {
        uint32_t d = bits.bits(size);
        if (d != 0 && bits.bit()) d = 0u - d;
        last += d;
      }
      b.words[i] = static_cast<int16_t>(last);
    }
  }
}

void ZelkPlaneDecoder::refill() {
  for (uint32_t k = 0; k < kBundleCount; ++k) {
    ZelkBundle& b = bundles[k];
    // A bundle with values left takes no bits here, not even a count.
    if (b.ended || b.pos < b.end) continue;
    const uint32_t count = bits.bits(b.countBits);
    b.pos = b.end = 0;
    if (count == 0) {
      b.ended = true;
      continue;
    }
    // The values are not read; the bundle stays empty, so a later request for one gives 0.
    if (count > b.limit) {
      bad = true;
      b.ended = true;
      continue;
    }
    switch (k) {
      case kBlockTypes:
      case kSubTypes:
        fillTypes(b, codes[k], count, true);
        break;
      case kRuns:
        fillTypes(b, codes[k], count, false);
        break;
      case kColours:
        fillColours(b, count);
        break;
      case kPatterns:
        for (uint32_t i = 0; i < count; ++i) {
          // The low nibble comes first in the stream; a separate statement fixes the order of the
          // two reads.
          const uint32_t low = zelkDecode(bits, codes[kPatterns]);
          b.bytes[i] = static_cast<uint8_t>(low | zelkDecode(bits, codes[kPatterns]) << 4);
        }
        break;
      case kXOffsets:
      case kYOffsets:
        fillOffsets(b, codes[k], count);
        break;
      case kIntraDc:
        fillDc(b, count, false);
        break;
      case kInterDc:
        fillDc(b, count, true);
        break;
      default:
        break;
    }
    b.end = count;
  }
}

}  // namespace qov::zelk
