/*
 * Builds WAV files in memory as byte vectors, from the inside out. A format payload and the sample
 * bytes are wrapped in chunks, then the chunks are joined behind the RIFF header, whose size is
 * taken last from what was gathered. Values are written as given, so a test can ask for a header
 * that disagrees with its data.
 */
#include "support/wave_writer.h"

namespace qovtest {

namespace {

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

}  // namespace

Bytes waveChunk(const std::string& id, const Bytes& payload, int64_t declaredSize) {
  Bytes out(id.begin(), id.end());
  // Only the size field takes the declared value; the payload and its pad byte still follow the
  // real length.
  put32(out, static_cast<uint32_t>(declaredSize < 0 ? payload.size() : declaredSize));
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
  return out;
}

Bytes waveFormat(uint32_t rate, uint32_t bits, uint32_t channels, uint16_t tag) {
  Bytes out;
  put16(out, tag);
  put16(out, static_cast<uint16_t>(channels));
  put32(out, rate);
  // 22050 Hz, 16 bits and 1 channel give 44100 bytes a second, and 2 bytes a frame below.
  put32(out, rate * channels * bits / 8);
  put16(out, static_cast<uint16_t>(channels * bits / 8));
  put16(out, static_cast<uint16_t>(bits));
  return out;
}

Bytes riffWave(const std::vector<Bytes>& chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks)
    body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes canonicalWave(uint32_t rate, uint32_t bits, uint32_t channels, const Bytes& data) {
  return riffWave({waveChunk("fmt ", waveFormat(rate, bits, channels)), waveChunk("data", data)});
}

Bytes samples16(const std::vector<int16_t>& values) {
  Bytes out;
  for (int16_t v : values)
    put16(out, static_cast<uint16_t>(v));
  return out;
}

}  // namespace qovtest
