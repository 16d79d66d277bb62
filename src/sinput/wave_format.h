// The header of a WAV file: the RIFF chunks up to the start of the sound.
#pragma once

#include <cstdint>
#include <optional>

#include "qovutil/qovfile.h"

namespace qov::sinput {

struct WaveHeader {
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  uint64_t dataBytes = 0;  // the "data" chunk's sound, cut to what the file holds
  uint64_t dataStart = 0;  // file position of the first sound byte
  // True when the chunk announces a real size that passes the end of the
  // file: the file was cut, and its sound stops short.
  bool cut = false;
};

// True for a "data" size that stands for "to the end of the file": 0, or the
// most a signed or unsigned 32-bit field holds, or up to 4095 less (writers
// that cannot go back to fill the size in leave one of these, some less
// their header or a page).
bool isPlaceholderDataSize(uint32_t size);

// Reads a PCM WAV header from the start of `file`: "RIFF", a size, "WAVE", then
// chunks (odd sizes padded to even) up to "fmt " and on to "data". Nothing
// when the file is not RIFF/WAVE, a chunk header is cut off, the "fmt " chunk
// is too short for a format or its format tag is not PCM (1), or there is no
// "data" chunk. A placeholder size takes the sound to the end of the file.
// Leaves the file anywhere.
std::optional<WaveHeader> readWaveHeader(QOVFile* file);

}  // namespace qov::sinput
