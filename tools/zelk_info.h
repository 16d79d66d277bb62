// What qovinfo shows of a Zelk movie beyond what the graphics input records:
// read from the movie's own header, track tables and frame index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qovtools {

// A Zelk sound track's table B entry: the rate in bits 0-15, bit 28 the
// cosine variant of Zelk audio, bit 29 stereo, bit 30 16-bit samples, bit 31
// the Fourier variant (a track with neither variant bit cannot be read).
struct ZelkTrack {
  uint32_t id, rate, bits, channels;
  const char* coding;
};

inline ZelkTrack zelkTrack(uint32_t b, uint32_t id) {
  const char* coding = b >> 31 & 1   ? "Zelk audio (Fourier)"
                       : b >> 28 & 1 ? "Zelk audio (cosine)"
                                     : "unreadable";
  return {id, b & 0xFFFF, b >> 30 & 1 ? 16u : 8u, b >> 29 & 1 ? 2u : 1u, coding};
}

// "22050 Hz, 16-bit, stereo, Zelk audio (cosine), id 7".
inline std::string zelkTrackText(const ZelkTrack& t) {
  char text[112];
  std::snprintf(text, sizeof text, "%u Hz, %u-bit, %s, %s, id %u", t.rate, t.bits,
                t.channels == 2 ? "stereo" : "mono", t.coding, t.id);
  return text;
}

// The planes every frame carries, with their sizes: luma, the two chroma
// planes at half size unless the movie is grey, and alpha when flagged.
// "luma 20 x 12, chroma 10 x 6 (cr, cb), alpha 20 x 12".
inline std::string zelkPlanesText(uint32_t width, uint32_t height, bool grey, bool alpha) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "luma %u x %u", width, height);
  if (!grey)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", chroma %u x %u (cr, cb)",
                       width / 2 + width % 2, height / 2 + height % 2);
  if (alpha)
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", alpha %u x %u", width, height);
  return text;
}

// Tracks listed one by one; the rest are counted.
constexpr uint32_t kZelkTracksShown = 16;

struct ZelkInfo {
  bool read = false;               // false when the header could not be read
  char version = 0;                // 'f' to 'i'
  uint32_t width = 0, height = 0;  // decoded size
  uint32_t frames = 0;
  uint32_t keyFrames = 0;  // frames the index marks as key frames
  bool indexRead = false;  // false when the index ends early
  uint32_t scaling = 0;    // the header's scaling mode, 0-7
  bool alpha = false, grey = false;
  uint32_t trackCount = 0;
  std::vector<ZelkTrack> tracks;  // the first kZelkTracksShown
};

namespace zelkinfo {
inline uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
// Reads n words (n may be 0) into out; false when the file ends first.
inline bool words(FILE* f, uint64_t n, std::vector<uint32_t>& out) {
  out.clear();
  unsigned char b[4];
  for (uint64_t i = 0; i < n; ++i) {
    if (std::fread(b, 1, 4, f) != 4) return false;
    out.push_back(le32(b));
  }
  return true;
}
}  // namespace zelkinfo

// Reads the movie that starts `offset` bytes into `path`. Memory stays small
// whatever the header claims: tracks past the shown ones are skipped, and
// the index is read a word at a time.
inline ZelkInfo readZelkInfo(const char* path, uint64_t offset) {
  ZelkInfo info;
  FILE* f = std::fopen(path, "rb");
  if (!f) return info;
  unsigned char h[44];
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(h, 1, 44, f) != 44 ||
      std::memcmp(h, "ZLK", 3) != 0) {
    std::fclose(f);
    return info;
  }
  using zelkinfo::le32;
  info.read = true;
  info.version = static_cast<char>(h[3]);
  info.frames = le32(h + 8);
  const uint32_t indexLength = le32(h + 16);
  info.width = le32(h + 20);
  info.height = le32(h + 24);
  const uint32_t flags = le32(h + 36);
  info.scaling = flags >> 28 & 7;
  info.alpha = flags >> 20 & 1;
  info.grey = flags >> 17 & 1;
  info.trackCount = le32(h + 40);
  const uint32_t shown = std::min(info.trackCount, kZelkTracksShown);
  const uint64_t rest = uint64_t{info.trackCount - shown} * 4;
  std::vector<uint32_t> tableB, ids;
  // Table A, then table B and the identifiers.
  bool ok = std::fseek(f, static_cast<long>(4 * uint64_t{info.trackCount}), SEEK_CUR) == 0 &&
            zelkinfo::words(f, shown, tableB) &&
            std::fseek(f, static_cast<long>(rest), SEEK_CUR) == 0 &&
            zelkinfo::words(f, shown, ids) && std::fseek(f, static_cast<long>(rest), SEEK_CUR) == 0;
  for (uint32_t i = 0; ok && i < shown; ++i)
    info.tracks.push_back(zelkTrack(tableB[i], ids[i]));
  if (ok && indexLength >= info.frames) {
    unsigned char b[4];
    uint32_t k = 0;
    while (k < info.frames && std::fread(b, 1, 4, f) == 4) {
      if (b[0] & 1) ++info.keyFrames;
      ++k;
    }
    info.indexRead = k == info.frames;
  }
  std::fclose(f);
  return info;
}

}  // namespace qovtools
