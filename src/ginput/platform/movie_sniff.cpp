#include "ginput/platform/movie_sniff.h"

#include <cstring>

namespace qov::movie {

namespace {

bool at(std::span<const uint8_t> h, size_t offset, const char* bytes, size_t n) {
  return h.size() >= offset + n && std::memcmp(h.data() + offset, bytes, n) == 0;
}

bool tag(std::span<const uint8_t> h, size_t offset, const char* text) {
  return at(h, offset, text, std::strlen(text));
}

// An MPEG audio frame header (MPEG-1/2/2.5, layers I-III) or an ADTS AAC
// header: 11 sync bits, then fields with reserved values that a real stream
// never uses.
bool audioFrameSync(std::span<const uint8_t> h) {
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const unsigned version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  if (layer == 0) return version == 2 || version == 0;  // ADTS: MPEG-4 or MPEG-2 AAC
  const unsigned bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3;
  return version != 1 && bitrate != 15 && rate != 3;
}

// MPEG transport stream: a sync byte every 188 bytes (or 192 with a
// 4-byte time code in front of each packet).
bool transportStream(std::span<const uint8_t> h) {
  for (size_t packet : {188u, 192u}) {
    const size_t first = packet == 188 ? 0 : 4;
    if (h.size() < first + 2 * packet + 1) continue;
    if (h[first] == 0x47 && h[first + packet] == 0x47 && h[first + 2 * packet] == 0x47) return true;
  }
  return false;
}

}  // namespace

bool isRiffAvi(std::span<const uint8_t> h) {
  return tag(h, 0, "RIFF") && tag(h, 8, "AVI ");
}

bool isRiffWave(std::span<const uint8_t> h) {
  return (tag(h, 0, "RIFF") || tag(h, 0, "RF64")) && tag(h, 8, "WAVE");
}

bool saneWave(std::span<const uint8_t> h) {
  const auto le16 = [&](size_t at) { return uint32_t{h[at]} | uint32_t{h[at + 1]} << 8; };
  const auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  bool format = false;
  // Chunks in turn, odd sizes padded; the sound must start within the head.
  for (size_t at = 12; at + 8 <= h.size();) {
    const uint64_t size = le32(at + 4);
    if (tag(h, at, "fmt ")) {
      if (format || size < 16 || size > 1024 || at + 8 + 16 > h.size()) return false;
      const uint32_t channels = le16(at + 10), rate = le32(at + 12), bits = le16(at + 22);
      if (channels == 0 || channels > 8 || rate == 0 || rate > 768000 || bits == 0 || bits > 64) {
        return false;
      }
      format = true;
    } else if (tag(h, at, "data")) {
      return format;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

bool looksLikeMovie(std::span<const uint8_t> h) {
  if (tag(h, 0, "RIFF") || tag(h, 0, "RF64")) {
    return tag(h, 8, "AVI ") || tag(h, 8, "AVIX") || (tag(h, 8, "WAVE") && saneWave(h));
  }
  // ISO base media and QuickTime: a box type at byte 4.
  for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"}) {
    if (tag(h, 4, box)) return true;
  }
  static const char kEbml[] = "\x1A\x45\xDF\xA3";
  static const char kAsf[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11";
  static const char kPackStart[] = "\x00\x00\x01\xBA";
  static const char kSequenceStart[] = "\x00\x00\x01\xB3";
  if (at(h, 0, kEbml, 4) || at(h, 0, kAsf, 8) || at(h, 0, kPackStart, 4) ||
      at(h, 0, kSequenceStart, 4)) {
    return true;
  }
  if (tag(h, 0, "OggS") || tag(h, 0, "fLaC") || tag(h, 0, "ID3") || tag(h, 0, "FLV\x01") ||
      tag(h, 0, ".snd")) {
    return true;
  }
  if (tag(h, 0, "FORM") && (tag(h, 8, "AIFF") || tag(h, 8, "AIFC"))) return true;
  return audioFrameSync(h) || transportStream(h);
}

}  // namespace qov::movie
