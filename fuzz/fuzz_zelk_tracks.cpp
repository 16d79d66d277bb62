// Zelk sound tracks: the input is one track's sound packets inside a sound
// movie made around them, so that every input reaches the track reader. Bytes
// 0-3 are table A, bytes 4-7 table B (bit 31 is set unless bit 28 is); then
// frames, each a 16-bit length and that many bytes of packet (a decoded byte
// count and coded blocks). The movie is played twice over, every frame's
// sound read into a buffer of exactly the track's largest byte count.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/zelk_file.h"
#include "zelk_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qov::zelk;
  if (size < 8) return 0;
  auto word = [&](size_t at) {
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t{data[at + 3]} << 24;
  };
  qovtest::ZelkMovie m;
  m.width = m.height = 8;
  uint32_t tableB = word(4);
  if (!(tableB & kZelkTrackVariant)) tableB |= kZelkTrackBit31;
  m.tracks = {{word(0), tableB, 0}};
  for (size_t at = 8; at + 2 <= size && m.frames.size() < qovfuzz::kZelkMaxSteps;) {
    const size_t n = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    m.frames.push_back({true, {qovtest::Bytes(data + at + 2, data + at + 2 + n)}, {}});
    at += 2 + n;
  }
  if (m.frames.empty()) return 0;
  const qovtest::Bytes file = qovtest::zelkFile(m);
  const std::string path = qovfuzz::writeInput("input.zlk", file.data(), file.size());
  if (path.empty()) return 0;
  ZelkMovie* movie = ZelkOpen(path.c_str(), kZelkSoundByName);
  if (!movie) return 0;
  movie->VideoDecodingOn = 0;
  qovfuzz::playZelk(movie);
  ZelkClose(movie);
  return 0;
}
