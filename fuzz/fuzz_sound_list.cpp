// Opens the input as a sound list file ("input.lst"), in a folder that also
// holds a few tiny WAV files in different formats (a.wav, b.wav and the
// numbered s01.wav to s03.wav) and a list of them (inner.lst), so that
// entries, patterns and nested lists find real sound.
// The delivered format and the list's own start and end come from a hash of
// the input. An open list is read to the end in odd block sizes, reset, read
// a little again and closed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qovutil.h"

namespace {

// A broken promise names its line before it stops the run.
void check(bool ok, unsigned line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_sound_list: check failed on line %u\n", line);
  std::abort();
}

// A PCM WAV of `frames` frames of a ramp; false when it could not be written.
bool writeWave(const char* name, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t frames) {
  const uint32_t frameBytes = bits / 8 * channels;
  const uint32_t dataBytes = frames * frameBytes;
  const uint32_t header[11] = {0x46464952 /* RIFF */,
                               36 + dataBytes,
                               0x45564157 /* WAVE */,
                               0x20746d66 /* fmt  */,
                               16,
                               1 | channels << 16,
                               rate,
                               rate * frameBytes,
                               frameBytes | bits << 16,
                               0x61746164 /* data */,
                               dataBytes};
  std::vector<uint8_t> bytes;
  for (uint32_t word : header)
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  for (uint32_t i = 0; i < dataBytes; ++i)
    bytes.push_back(static_cast<uint8_t>(i * 37));
  const std::string path = qovfuzz::fuzzFolder().file(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A list for the input to name, so that lists inside lists are reached.
constexpr uint8_t kInnerList[] = "a.wav /L2\ns??.wav*2-3\nb.wav /S3\n";

void prepare() {
  static const bool ready =
      writeWave("a.wav", 8000, 8, 1, 200) && writeWave("b.wav", 11025, 16, 2, 100) &&
      writeWave("s01.wav", 8000, 16, 1, 150) && writeWave("s02.wav", 8000, 16, 1, 150) &&
      writeWave("s03.wav", 22050, 8, 2, 120) &&
      !qovfuzz::writeInput("inner.lst", kInnerList, sizeof kInnerList - 1).empty();
  if (!ready) std::abort();
}

// Inputs whose walk would be long are left out; what is left still reaches
// every path of the list reader.
//  - Every number in the list (pattern ranges, /S and /E, /L repeat counts)
//    can make one entry cost that many opens, so their sum is bounded.
//  - A negative /S or /E makes a pattern's range run to about 4 billion
//    ("s??.wav /E-2" names s00.wav to s4294967294.wav, all missing); on
//    plain lines they are only trimming, and kept.
bool tooMuchWork(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool patterns = text.find('?') != std::string::npos;
  uint64_t sum = 0, value = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[i] - '0'), 1u << 20);
      continue;
    }
    sum += value;
    value = 0;
    const char letter = i + 1 < size ? static_cast<char>(text[i + 1] | 0x20) : 0;
    if (patterns && i + 3 < size && text[i] == '/' && (letter == 's' || letter == 'e') &&
        text[i + 2] == '-' && std::isdigit(static_cast<unsigned char>(text[i + 3])))
      return true;
  }
  return sum > 2000;
}

uint32_t hash(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i)
    h = (h ^ data[i]) * 16777619u;
  return h;
}

constexpr uint32_t kBlocks[] = {5, 4096, 2, 301, 40000};
// Every entry's end may give a 0 result; more of them in a row than entries
// could be walked means the handle no longer moves.
constexpr int kMaxEmptyResults = 100000;

void readAll(SFile* s, std::vector<uint8_t>& buffer) {
  check(s->OutFrameBytes == s->OutChannels * s->OutBits / 8 && s->OutFrameBytes > 0);
  int empty = 0;
  for (size_t i = 0; !s->AtEnd; ++i) {
    const uint32_t bytes = kBlocks[i % std::size(kBlocks)];
    const uint32_t got = SFileGet(s, buffer.data(), bytes);
    check(got <= bytes && got % s->OutFrameBytes == 0);
    empty = got > 0 || bytes < s->OutFrameBytes ? 0 : empty + 1;
    check(empty < kMaxEmptyResults);
  }
  SFileReset(s);
  SFileGet(s, buffer.data(), 999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096 || tooMuchWork(data, size)) return 0;
  prepare();
  static std::vector<uint8_t> buffer(40000);
  const uint32_t h = hash(data, size);
  static constexpr uint32_t kRates[] = {0, 8000, 48000};
  const uint32_t rate = kRates[h % 3];
  const uint32_t bits = h >> 2 & 1 ? 16 : h >> 3 & 1 ? 8 : 0;
  const uint32_t channels = (h >> 4) % 3;
  // Mostly untrimmed; otherwise a start and end of up to 70 ms.
  const bool trim = (h >> 6 & 3) == 0;
  const auto start = static_cast<int32_t>(trim ? (h >> 8) % 15 * 5 : 0);
  const auto end = static_cast<int32_t>(trim ? (h >> 12) % 15 * 5 : 0);

  // Entry names are relative to the folder; the caller's directory is
  // restored afterwards.
  const int home = open(".", O_RDONLY | O_DIRECTORY);
  if (home < 0 || chdir(qovfuzz::fuzzFolder().path().c_str()) != 0) std::abort();
  if (!qovfuzz::writeInput("input.lst", data, size).empty()) {
    if (SFile* s = SFileOpen("input.lst", rate, bits, channels, start, end, 0, 0, 0, 0, nullptr)) {
      check(s->Kind == SFILE_KIND_LIST);
      readAll(s, buffer);
      SFileClose(s);
    }
  }
  if (fchdir(home) != 0) std::abort();
  close(home);
  return 0;
}
