// Decodes sound blocks back to back from the input. The first four bytes
// choose the stream: bytes 0-2 the rate (little-endian), byte 3 bit 0 stereo
// and bit 1 the cosine variant. Blocks follow until one runs past the end.
#include <cstddef>
#include <cstdint>

#include "compress/zelk_audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t rate = data[0] | data[1] << 8 | data[2] << 16;
  const uint32_t channels = (data[3] & 1) + 1;
  qov::compress::ZelkAudioDecoder* d =
      qov::compress::ZelkAudioDecoderOpen(rate, channels, (data[3] >> 1) & 1);
  if (!d) return 0;
  const uint8_t* at = data + 4;
  const uint8_t* end = data + size;
  // A block takes at least one word, so the loop ends; the cap keeps a run
  // short on large inputs.
  for (int blocks = 0; blocks < 64 && at < end; ++blocks) {
    const qov::compress::ZelkAudioBlock b = qov::compress::ZelkAudioDecode(d, at, end);
    if (!b.complete) break;
    at = b.next;
  }
  qov::compress::ZelkAudioDecoderClose(d);
  return 0;
}
