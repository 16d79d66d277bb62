// Shared by the AVI fuzz targets: opens a file with the RIFF AVI reader and
// reads everything its index names, checking the reader's promises.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avi/avi_reader.h"

namespace qovfuzz {

inline void aviCheck(bool ok, unsigned line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "avi fuzz: check failed on line %u\n", line);
  std::abort();
}

// Every chunk lies inside the file, the index holds no more entries than
// the file has room for, and every chunk and sample reads.
inline void readAviFile(const std::string& path) {
  using namespace qov::avi;
  auto avi = AviFile::open(path.c_str());
  if (!avi) return;
  uint64_t entries = 0;
  std::vector<uint8_t> data, buffer(4096);
  for (size_t n = 0; n < avi->streamCount(); ++n) {
    const Stream& s = avi->stream(n);
    aviCheck(s.format.size() <= kMaxFormatBytes);
    entries += s.chunks.size() + s.paletteChanges.size();
    for (size_t i = 0; i < s.chunks.size(); ++i) {
      const Chunk& c = s.chunks[i];
      aviCheck(c.offset <= avi->fileSize() && c.size <= avi->fileSize() - c.offset);
      aviCheck(avi->readChunk(n, i, data));
    }
    uint64_t bytes = 0, samples = 0;
    for (uint64_t first = 0; first < s.length(); first += samples) {
      const bool ok =
          avi->readSamples(n, first, 1000, buffer.data(), buffer.size(), &bytes, &samples);
      // A chunk larger than the buffer does not read; then the next one.
      if (!ok || samples == 0) {
        aviCheck(s.sampleSize == 0 || s.sampleSize > buffer.size());
        samples = 1;
      }
    }
  }
  aviCheck(entries <= avi->fileSize() / 8 + 1);
}

}  // namespace qovfuzz
