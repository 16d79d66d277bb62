// The AAC headers the private AAC decoder element reads itself. The input is
// read as an AudioSpecificConfig, as an ADTS header, and as an unframed ADTS
// stream walked frame by frame the way the element walks it, growing as if
// it came in pieces; every result is checked against the bytes it came from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "ginput/platform/decoders/aac_headers.h"

namespace {

using qov::gstdec::AacConfig;
using qov::gstdec::AdtsHeader;
using qov::gstdec::AdtsSync;

void check(bool ok, unsigned line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_aac_headers: check failed on line %u\n", line);
  std::abort();
}

void checkHeader(const AdtsHeader& h, size_t available) {
  check(h.headerLength == 7 || h.headerLength == 9);
  check(h.frameLength > h.headerLength && h.frameLength <= qov::gstdec::kAdtsMaxFrameLength);
  check(h.rate == qov::gstdec::aacSampleRate(h.rateIndex) && h.rate != 0);
  check(h.rawBlocks >= 1 && h.rawBlocks <= 4);
  check(available >= qov::gstdec::kAdtsHeaderLength);
}

// Walks the stream as the element's parse step does, with `arrived` bytes
// of it come so far; the bytes walked over.
size_t walk(std::span<const uint8_t> bytes, size_t arrived) {
  size_t pos = 0;
  bool inSync = false;
  while (pos < arrived) {
    const std::span<const uint8_t> rest = bytes.subspan(pos, arrived - pos);
    const AdtsSync s = qov::gstdec::findAdtsFrame(rest, inSync);
    check(s.offset <= rest.size());
    if (s.result == AdtsSync::kFrame) {
      check(s.length > 0 && s.offset + s.length <= rest.size());
      check(s.length == s.header.frameLength);
      checkHeader(s.header, rest.size() - s.offset);
      AdtsHeader again;
      check(qov::gstdec::parseAdtsHeader(rest.subspan(s.offset), &again));
      pos += s.offset + s.length;
      inSync = true;
      continue;
    }
    // Waiting for more bytes is bounded by a frame and the next header.
    if (s.result == AdtsSync::kNeedMore)
      check(rest.size() - s.offset <
            qov::gstdec::kAdtsMaxFrameLength + qov::gstdec::kAdtsHeaderLength);
    pos += s.offset;
    break;
  }
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  AacConfig config;
  if (qov::gstdec::parseAudioSpecificConfig(bytes, &config)) {
    check(config.objectType >= 1 && config.objectType <= 4);
    check(config.rate > 0 && config.rate <= 96000);
    check(config.outputRate > 0 && config.outputRate <= 96000);
    check(config.channels > 0);
    check(config.sbr || (!config.ps && config.outputRate == config.rate));
  }

  AdtsHeader header;
  if (qov::gstdec::parseAdtsHeader(bytes, &header)) checkHeader(header, size);

  // All at once, then in two pieces: what is walked of the first piece is
  // never more than all of it.
  const size_t whole = walk(bytes, size);
  check(whole <= size);
  check(walk(bytes, size / 2) <= size / 2);
  return 0;
}
