// WAV files built from their pieces, for tests that need exact headers:
// canonical files, and chunk lists with the oddities files from the wild have.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

// A chunk: the 4-byte identifier, the size (the payload's unless given), the
// payload, and a pad byte after an odd payload.
Bytes waveChunk(const std::string& id, const Bytes& payload, int64_t declaredSize = -1);
// The 16-byte PCM format payload (tag 1 unless given).
Bytes waveFormat(uint32_t rate, uint32_t bits, uint32_t channels, uint16_t tag = 1);
// "RIFF", the size of what follows, "WAVE", then the chunks.
Bytes riffWave(const std::vector<Bytes>& chunks);
// A canonical 44-byte-header WAV file holding `data`.
Bytes canonicalWave(uint32_t rate, uint32_t bits, uint32_t channels, const Bytes& data);

// Little-endian 16-bit samples as bytes.
Bytes samples16(const std::vector<int16_t>& values);

}  // namespace qovtest
