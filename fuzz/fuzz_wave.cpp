// Opens the input as a ".wav" file in a few delivered formats (rate, bits,
// channels, start and end chosen from the input's last bytes), reads each to
// the end with SFileGet in odd block sizes, resets, reads a little again and
// closes; then opens it once more as headerless PCM with a raw format word
// and a header skip taken from the input. SFileGet's contract is checked on
// every call: whole delivered frames, never more than asked, and a handle
// that is not at its end delivers when given room for a frame.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qovutil.h"

namespace {

// Block sizes in bytes, taken in turn: below a frame, odd, and large.
constexpr uint32_t kBlocks[] = {1, 7, 333, 4099, 3, 65537, 250};
constexpr uint32_t kLargestBlock = 65537;
// An upsampling of a 1 Hz source to 48 kHz makes 48000 frames of every
// source frame: that is work the caller asked for, not a fault, so reading
// stops after this much.
constexpr uint64_t kMaxDelivered = 1u << 20;

// A broken promise names its line before it stops the run.
void check(bool ok, unsigned line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_wave: check failed on line %u\n", line);
  std::abort();
}

// One SFileGet with the contract checked; the bytes delivered.
uint32_t get(SFile* s, std::vector<uint8_t>& buffer, uint32_t bytes) {
  const bool atEnd = s->AtEnd != 0;
  const uint32_t got = SFileGet(s, buffer.data(), bytes);
  check(got <= bytes && got % s->OutFrameBytes == 0);
  check(!atEnd || got == 0);
  // A WAV source delivers until its end: a call with room for a frame that
  // gives nothing has reached it.
  check(got > 0 || bytes < s->OutFrameBytes || s->AtEnd);
  return got;
}

void readAll(SFile* s, std::vector<uint8_t>& buffer) {
  check(s->OutBits == 8 || s->OutBits == 16);
  check(s->OutChannels == 1 || s->OutChannels == 2);
  check(s->OutFrameBytes == s->OutChannels * s->OutBits / 8);
  uint64_t delivered = 0;
  for (size_t i = 0; !s->AtEnd && delivered < kMaxDelivered; ++i)
    delivered += get(s, buffer, kBlocks[i % std::size(kBlocks)]);
  SFileReset(s);
  get(s, buffer, 1000);
  get(s, buffer, 17);
}

// The delivered format and trimming of one open, from `pick`.
struct Request {
  uint32_t rate, bits, channels;
  int32_t start, end;
};

Request request(uint32_t pick, uint8_t times) {
  static constexpr uint32_t kRates[] = {0, 8000, 48000};
  static constexpr uint32_t kBits[] = {0, 8, 16};
  static constexpr uint32_t kChannels[] = {0, 1, 2};
  Request r{kRates[pick % 3], kBits[pick / 3 % 3], kChannels[pick / 9 % 3], 0, 0};
  // Low nibble start, high nibble end, in steps of 3 ms; the top bit makes
  // the end a "frame" value (-n), which WAV files read as n milliseconds.
  r.start = (times & 0x0F) * 3;
  r.end = (times >> 4 & 0x07) * 3;
  if (times & 0x80) r.end = -r.end;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qovfuzz::writeInput("input.wav", data, size);
  if (path.empty()) return 0;
  static std::vector<uint8_t> buffer(kLargestBlock);
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  const uint8_t times = size > 1 ? data[size - 2] : 0;

  // Three of the 27 formats; the first open also trims.
  for (uint32_t i = 0; i < 3; ++i) {
    Request r = request(pick + i * 10u, i == 0 ? times : 0);
    SFile* s =
        SFileOpen(path.c_str(), r.rate, r.bits, r.channels, r.start, r.end, 0, 0, 0, 0, nullptr);
    if (!s) continue;
    check(r.rate == 0 || s->OutRate == r.rate);
    check(r.bits == 0 || s->OutBits == r.bits);
    check(r.channels == 0 || s->OutChannels == r.channels);
    readAll(s, buffer);
    SFileClose(s);
  }

  // Raw: a rate from the table (0 is refused), the stereo and 16-bit flags
  // and the ignored 4 from `pick`; a skip from `times`, sometimes past the
  // end of the file or above 32 bits.
  static constexpr uint32_t kRawRates[] = {0, 1, 8000, 11025, 44100, 0x1FFFFFFF};
  // A word of 0 would read the header again: 4 alone (rate 0) is taken instead.
  const uint32_t raw = std::max(kRawRates[pick % std::size(kRawRates)] << 3 | (pick >> 5 & 7), 4u);
  const uint32_t skipLow = times & 0x40 ? 0xFFFFFFF0u : (times & 0x3F) * 5u;
  const uint32_t skipHigh = times & 0x80 ? 1 : 0;
  const Request r = request(pick / 7u, 0);
  if (SFile* s = SFileOpen(path.c_str(), r.rate, r.bits, r.channels, 0, 0, 0, raw, skipLow,
                           skipHigh, nullptr)) {
    check(raw >> 3 != 0);
    readAll(s, buffer);
    SFileClose(s);
  }
  return 0;
}
