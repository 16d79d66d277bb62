#include "sinput/wave_format.h"

#include <algorithm>

#include "util/byte_reader.h"

namespace qov::sinput {

namespace {

constexpr uint32_t fourCc(const char (&id)[5]) {
  return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
         uint32_t(uint8_t(id[3])) << 24;
}
constexpr uint32_t kPcmTag = 1;
// Format tag and channels, rate, byte rate, block alignment and bits.
constexpr uint32_t kPcmFormatBytes = 16;

// The next little-endian word; nothing when the file has fewer than 4 bytes
// left.
std::optional<uint32_t> word(QOVFile* file) {
  uint8_t bytes[4];
  if (QOVFileGetNB(file, bytes, 4) != 4) return std::nullopt;
  return loadLe32(bytes);
}

// Steps over chunks until one with identifier `id`, and returns its size with
// the file at its first byte.
std::optional<uint32_t> findChunk(QOVFile* file, uint32_t id) {
  for (;;) {
    const std::optional<uint32_t> chunk = word(file);
    const std::optional<uint32_t> size = word(file);
    if (!chunk || !size) return std::nullopt;
    if (*chunk == id) return size;
    // Every step moves on by at least the 8 bytes of the chunk header, so a
    // file of any content ends the walk.
    QOVFileSetPos(file, QOVFileGetPos(file) + *size + (*size & 1));
  }
}

}  // namespace

std::optional<WaveHeader> readWaveHeader(QOVFile* file) {
  const uint64_t fileSize = QOVFileSize(file);
  QOVFileSetPos(file, 0);
  const std::optional<uint32_t> riff = word(file), riffSize = word(file), wave = word(file);
  if (!riff || !riffSize || !wave || *riff != fourCc("RIFF") || *wave != fourCc("WAVE"))
    return std::nullopt;

  const std::optional<uint32_t> fmtSize = findChunk(file, fourCc("fmt "));
  if (!fmtSize || *fmtSize < kPcmFormatBytes) return std::nullopt;
  const uint64_t afterFmt = QOVFileGetPos(file) + *fmtSize + (*fmtSize & 1);
  const std::optional<uint32_t> tagChannels = word(file), rate = word(file);
  word(file);  // the byte rate follows from the rest
  const std::optional<uint32_t> alignBits = word(file);
  if (!tagChannels || !rate || !alignBits || (*tagChannels & 0xFFFF) != kPcmTag)
    return std::nullopt;
  WaveHeader h;
  h.channels = *tagChannels >> 16;
  h.rate = *rate;
  h.bits = *alignBits >> 16;

  QOVFileSetPos(file, afterFmt);
  const std::optional<uint32_t> dataSize = findChunk(file, fourCc("data"));
  if (!dataSize) return std::nullopt;
  h.dataStart = QOVFileGetPos(file);
  const uint64_t present = fileSize - std::min(fileSize, h.dataStart);
  if (isPlaceholderDataSize(*dataSize)) {
    h.dataBytes = present;
  } else {
    h.dataBytes = std::min<uint64_t>(*dataSize, present);
    h.cut = *dataSize > present;
  }
  return h;
}

bool isPlaceholderDataSize(uint32_t size) {
  constexpr uint32_t kSlack = 4095;
  return size == 0 || (size >= INT32_MAX - kSlack && size <= INT32_MAX) ||
         size >= UINT32_MAX - kSlack;
}

}  // namespace qov::sinput
