// The compressed sound writer: reads a sound through SFile and appends one
// packet per CSFilePut, uncompressed, differential (deltas with a bounded
// error, Huffman coded) or Zelk audio.
#include "qovutil/csfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compress/zelk_audio_encoder.h"
#include "qovutil/memory.h"
#include "qovutil/strings.h"

namespace qov::compress {
namespace {

constexpr uint32_t kDefaultLevel = 104;
// Zelk audio needs 16-bit sound at this rate or more.
constexpr uint32_t kZelkMinRate = 16000;
// A differential packet holds at most this many sample frames. A Huffman code
// of 31 bits needs a total count of at least 3,524,578 (a Fibonacci number),
// so no tree of 2^20 deltas passes the 30-bit limit.
constexpr uint32_t kMaxDifferentialFrames = 1u << 20;

// Delta masks and error limit bases, indexed by the tens of the quality; the
// eleventh base is where the last step's interpolation ends.
constexpr uint32_t kMask8[10] = {0xFF, 0xFE, 0xFE, 0xFC, 0xFC, 0xF8, 0xF8, 0xF0, 0xF0, 0xE0};
constexpr uint32_t kBase8[11] = {0, 1, 2, 2, 3, 6, 8, 12, 16, 24, 32};
constexpr uint32_t kMask16[10] = {0xFFFF, 0xFFFC, 0xFFF8, 0xFFF0, 0xFFC0,
                                  0xFF80, 0xFF00, 0xFE00, 0xFC00, 0xF800};
constexpr uint32_t kBase16[11] = {0, 4, 8, 16, 64, 128, 256, 512, 1024, 2048, 3072};

ZelkAudioEncoder* encoderOf(const CSFile& h) {
  return static_cast<ZelkAudioEncoder*>(h.Encoder);
}

uint32_t frameBytes(const CSFile& h) {
  return h.Source->OutFrameBytes;
}

// A byte count for a time: bytesPerSecond x ms / 1000, rounded up to whole
// frames, and cut to the largest whole frame count a 32-bit counter holds.
uint32_t bytesFor(uint64_t bytesPerSecond, uint32_t ms, uint32_t fb) {
  unsigned __int128 bytes = static_cast<unsigned __int128>(bytesPerSecond) * ms / 1000;
  bytes = (bytes + fb - 1) / fb * fb;
  return static_cast<uint32_t>(std::min<unsigned __int128>(bytes, UINT32_MAX / fb * fb));
}

// The whole source in delivered bytes, in whole frames.
uint64_t wholeSound(const SFile& s) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(s.Total) * s.OutRate *
                                  s.OutFrameBytes / (s.SrcFrameBytes * uint64_t{s.SrcRate});
  const uint64_t fb = s.OutFrameBytes;
  return static_cast<uint64_t>(std::min<unsigned __int128>(bytes, UINT64_MAX)) / fb * fb;
}

void fill(const CSFile& h, uint8_t* dest, uint32_t bytes) {
  std::memset(dest, static_cast<int>(h.Fill & 0xFF), bytes);
}

// Reads up to `want` bytes of sound, across list entries, until the source
// ends.
uint32_t readSource(CSFile& h, uint8_t* dest, uint32_t want) {
  want -= want % frameBytes(h);
  uint32_t got = 0;
  while (got < want && !h.Source->AtEnd)
    got += SFileGet(h.Source, dest + got, want - got);
  return got;
}

// Fills `len` bytes of dest (already holding the fill value) with leading
// silence, sound and closing silence, counting down LeadLeft and LengthLeft,
// repeating and looping as set. Returns the bytes delivered.
uint32_t readSound(CSFile& h, uint8_t* dest, uint32_t len) {
  const uint32_t fb = frameBytes(h);
  uint32_t a = len;
  uint32_t sum = 0;
  auto silence = [&](uint32_t m) {
    h.LengthLeft -= m;
    a -= m;
    dest += m;
    sum += m;
  };
  for (;;) {
    if (h.LeadLeft > 0) {
      // The lead never passes the length, so LengthLeft covers it.
      const uint32_t m = std::min(h.LeadLeft, a);
      h.LeadLeft -= m;
      silence(m);
    }
    bool justReset = false;
    while (a > 0) {
      const uint32_t got = readSource(h, dest, std::min(a, h.LengthLeft));
      h.LengthLeft -= got;
      a -= got;
      dest += got;
      sum += got;
      // A sound with nothing in it after a restart would restart forever: it
      // is padded with silence instead.
      if (justReset && got == 0) h.SourceEmpty = 1;
      if (h.Repeat && h.LengthLeft > 0 && !h.SourceEmpty) {
        if (a == 0) break;
        SFileReset(h.Source);
        justReset = true;
        continue;
      }
      if (a > 0 && h.LengthLeft > 0) silence(std::min(h.LengthLeft, a));
      break;
    }
    if (h.LengthLeft == 0 && sum < len && h.Loop && h.Length > 0) {
      SFileReset(h.Source);
      h.LeadLeft = h.Lead;
      h.LengthLeft = h.Length;
      a = std::min((len - sum) / fb * fb, h.LengthLeft);
      continue;
    }
    return sum;
  }
}

bool reserveScratch(CSFile& h, uint32_t bytes) {
  if (h.ScratchBytes >= bytes) return true;
  utilfree(h.Scratch);
  h.ScratchBytes = 0;
  h.Scratch = static_cast<uint8_t*>(utilmalloc(bytes));
  if (!h.Scratch) return false;
  h.ScratchBytes = bytes;
  return true;
}

// ---- the differential coding ---------------------------------------------

// The deltas of one channel of interleaved frames, by the bounded-error rule:
// a delta keeps only the mask's bits unless that puts the reconstruction more
// than the limit away from the sample.
void channelDeltas8(const uint8_t* samples, uint32_t frames, uint32_t channels, uint32_t c,
                    const CSFile& h, uint16_t* deltas) {
  const uint32_t mask = h.DeltaMask & 0xFF;
  int32_t previous = samples[c];
  for (uint32_t i = 1; i < frames; ++i) {
    const int32_t x = samples[i * channels + c];
    const uint32_t diff = static_cast<uint32_t>(x - previous) & 0xFF;
    uint32_t q = diff & mask;
    // Mono wraps the reconstruction to a byte; stereo compares it unwrapped.
    int32_t rebuilt = previous + static_cast<int32_t>(q);
    if (channels == 1) rebuilt &= 0xFF;
    if (std::abs(rebuilt - x) > h.ErrorLimit) q = diff;
    deltas[(i - 1) * channels + c] = static_cast<uint16_t>(q);
    previous = (previous + static_cast<int32_t>(q)) & 0xFF;
  }
}

int16_t sample16(const uint8_t* p) {
  return static_cast<int16_t>(p[0] | p[1] << 8);
}

void channelDeltas16(const uint8_t* samples, uint32_t frames, uint32_t channels, uint32_t c,
                     const CSFile& h, uint16_t* deltas) {
  const uint32_t mask = h.DeltaMask & 0xFFFF;
  int32_t previous = sample16(samples + 2 * c);
  for (uint32_t i = 1; i < frames; ++i) {
    const int32_t x = sample16(samples + 2 * (i * channels + c));
    const uint32_t diff = static_cast<uint32_t>(x - previous) & 0xFFFF;
    uint32_t q = diff & mask;
    const int32_t rebuilt = static_cast<int16_t>(static_cast<uint16_t>(previous + q));
    if (std::abs(rebuilt - x) > h.ErrorLimit) q = diff;
    deltas[(i - 1) * channels + c] = static_cast<uint16_t>(q);
    previous = static_cast<int16_t>(static_cast<uint16_t>(previous + q));
  }
}

// Writes the differential bit stream of `frames` frames. False when a tree
// could not be built (the stream is then unusable).
bool writeDifferential(CSFile& h, const uint8_t* samples, uint32_t frames, uint16_t* deltas) {
  const SFile& s = *h.Source;
  const uint32_t channels = s.OutChannels;
  const bool wide = s.OutBits == 16;
  for (uint32_t c = 0; c < channels; ++c)
    (wide ? channelDeltas16 : channelDeltas8)(samples, frames, channels, c, h, deltas);

  const uint32_t trees = wide ? 2 * channels : channels;
  const uint32_t count = (frames - 1) * channels;
  // Each channel's delta goes to its tree (8-bit), or its low byte to the
  // channel's low tree and its high byte to the high tree (16-bit).
  auto each = [&](auto&& take) {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t c = k % channels;
      if (wide) {
        take(h.Trees[2 * c], deltas[k] & 0xFFu);
        take(h.Trees[2 * c + 1], deltas[k] >> 8u);
      } else {
        take(h.Trees[c], deltas[k]);
      }
    }
  };
  for (uint32_t t = 0; t < trees; ++t)
    HuffInitStats(h.Trees[t]);
  each([](Huff* tree, uint32_t v) { HuffAddStat(tree, v); });

  QOVFile* out = h.OutFile;
  QOVFilePutBits(out, 1 + 2 * (channels == 2) + 4 * wide, 3);
  for (uint32_t t = 0; t < trees; ++t)
    if (HuffStartEncode(h.Trees[t]) < 0) return false;
  // The first frame, raw: right channel first, high byte first.
  const uint32_t sampleBytes = wide ? 2 : 1;
  for (uint32_t c = channels; c-- > 0;)
    for (uint32_t b = sampleBytes; b-- > 0;)
      QOVFilePut8(out, samples[c * sampleBytes + b]);
  each([](Huff* tree, uint32_t v) { HuffEncode(tree, v); });
  QOVFileByteAlign(out);
  return true;
}

// ---- packets --------------------------------------------------------------

// Pads the packet begun at `start` to a multiple of 4, writes its length (and
// for Zelk audio its sound bytes) into the header and counts it.
void finishPacket(CSFile& h, uint64_t start, bool writeDecoded) {
  QOVFile* out = h.OutFile;
  QOVFileByteAlign(out);
  while ((QOVFileGetPos(out) - start) % 4)
    QOVFilePut8(out, 0);
  const uint64_t end = QOVFileGetPos(out);
  const auto length = static_cast<uint32_t>(end - start);
  QOVFileSetPos(out, start);
  QOVFilePut32(out, length);
  if (writeDecoded) QOVFilePut32(out, h.LastDecoded);
  QOVFileSetPos(out, end);
  h.LastBytes = length;
  h.TotalBytes += length;
}

void putZelk(CSFile& h, uint32_t bytes) {
  ZelkAudioEncoder* e = encoderOf(h);
  QOVFile* out = h.OutFile;
  uint64_t start = 0;
  bool begun = false;
  uint32_t wanted = bytes;
  while (wanted > 0) {
    const ZelkAudioRoom room = ZelkAudioEncoderInput(e);
    fill(h, room.at, room.bytes);
    const uint32_t got = readSound(h, room.at, room.bytes);
    // Nothing read and nothing held back: there is nothing to code.
    if (got == 0 && e->Received == e->Delivered) break;
    if (!begun) {
      QOVFileByteAlign(out);
      start = QOVFileGetPos(out);
      QOVFilePut32(out, 0);
      QOVFilePut32(out, 0);
      begun = true;
    }
    const ZelkAudioCoded block = ZelkAudioEncode(e, got, h.Quality);
    QOVFilePut(out, block.data, block.bytes);
    const uint32_t s = block.delivered;
    h.LastDecoded += s;
    h.TotalDecoded += s;
    wanted -= std::min(s, wanted);
  }
  if (begun) finishPacket(h, start, true);
}

void putPcm(CSFile& h, uint32_t bytes) {
  const SFile& s = *h.Source;
  const uint32_t fb = s.OutFrameBytes;
  if (!h.Uncompressed) bytes = std::min(bytes, kMaxDifferentialFrames * fb);
  // Room for the sound, then (differential) a 16-bit delta per sample, from
  // an even offset.
  const uint64_t deltaBytes = h.Uncompressed ? 0 : uint64_t{bytes} / (s.OutBits / 8) * 2 + 2;
  if (bytes == 0 || uint64_t{bytes} + deltaBytes > UINT32_MAX ||
      !reserveScratch(h, static_cast<uint32_t>(bytes + deltaBytes)))
    return;
  uint8_t* samples = h.Scratch;
  fill(h, samples, bytes);
  const uint32_t got = readSound(h, samples, bytes);
  if (got == 0) return;

  QOVFile* out = h.OutFile;
  QOVFileByteAlign(out);
  const uint64_t start = QOVFileGetPos(out);
  QOVFilePut32(out, 0);
  if (h.Uncompressed) {
    QOVFilePut(out, samples, got);
  } else {
    QOVFilePut32(out, got);
    auto* deltas = reinterpret_cast<uint16_t*>(samples + bytes + (bytes & 1));
    if (!writeDifferential(h, samples, got / fb, deltas)) {
      // Only when the tree build's tables cannot be had: the packet is
      // dropped and the next one goes in its place.
      QOVFileSetPos(out, start);
      return;
    }
  }
  h.LastDecoded = got;
  h.TotalDecoded += got;
  finishPacket(h, start, false);
}

void setQuality(CSFile& h, uint32_t level, uint32_t bits) {
  h.Quality = level % 100;
  const uint32_t l = h.Quality / 10;
  const uint32_t t = h.Quality % 10;
  const uint32_t* base = bits == 16 ? kBase16 : kBase8;
  h.DeltaMask = bits == 16 ? kMask16[l] : kMask8[l];
  h.ErrorLimit = static_cast<int32_t>(base[l] + (base[l + 1] - base[l]) * t / 10);
}

}  // namespace
}  // namespace qov::compress

using namespace qov::compress;

extern "C" CSFile* CSFileOpen(const char* name, uint32_t level, uint32_t repeat, uint32_t loop,
                              uint32_t leadMs, uint32_t lengthMs, uint32_t rate, uint32_t bits,
                              uint32_t channels, int32_t start, int32_t end, uint32_t track,
                              uint32_t raw, uint32_t rawSkip, MessageCallback callback) {
  auto* h = static_cast<CSFile*>(utilmalloc(sizeof(CSFile)));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof *h);
  if (raw) {
    rate = raw / 8;
    bits = 0;
    channels = 0;
    if (raw >= 4) h->Uncompressed = 1;
  }
  h->Source = SFileOpen(name, rate, bits, channels, start, end, track, raw, rawSkip, 0, callback);
  if (!h->Source) {
    utilfree(h);
    return nullptr;
  }
  const SFile& s = *h->Source;
  const uint32_t fb = s.OutFrameBytes;
  h->Fill = s.OutBits == 8 ? 0x80808080u : 0;

  const uint64_t perSecond = uint64_t{s.OutRate} * fb;
  h->Lead = h->LeadLeft = bytesFor(perSecond, leadMs, fb);
  h->Repeat = repeat;
  h->Loop = loop;
  if (lengthMs != 0 && !h->Uncompressed) {
    h->Length = bytesFor(perSecond, lengthMs, fb);
    // The leading silence counts against the length.
    h->Lead = h->LeadLeft = std::min(h->Lead, h->Length);
  } else {
    // The whole sound after the leading silence.
    const uint64_t whole = h->Lead + wholeSound(s);
    h->Length = static_cast<uint32_t>(std::min<uint64_t>(whole, UINT32_MAX / fb * fb));
  }
  h->LengthLeft = h->Length;
  setQuality(*h, level, s.OutBits);

  if (level >= 100 && !h->Uncompressed && s.OutBits == 16 && s.OutRate >= kZelkMinRate)
    h->Encoder = ZelkAudioEncoderOpen(s.OutRate, s.OutChannels, level < 200 ? 1 : 0);
  if (!h->Encoder) {
    for (Huff*& tree : h->Trees)
      if (!(tree = HuffOpen(1))) {
        CSFileClose(h);
        return nullptr;
      }
  }
  return h;
}

extern "C" void CSFileSetOutput(CSFile* h, QOVFile* file) {
  if (!h) return;
  h->OutFile = file;
  if (!h->Encoder)
    for (Huff* tree : h->Trees)
      HuffSetOutput(tree, file);
}

extern "C" void CSFilePut(CSFile* h, uint32_t bytes) {
  if (!h) return;
  h->LastDecoded = 0;
  h->LastBytes = 0;
  if (!h->OutFile) return;
  bytes -= bytes % frameBytes(*h);
  if (!h->Loop) {
    // What remains includes the tail the encoder holds back for the next
    // block's overlap, so that the last packet carries it.
    uint64_t left = h->LengthLeft;
    if (ZelkAudioEncoder* e = encoderOf(*h)) left += e->Received - e->Delivered;
    bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, left));
  }
  if (h->Encoder)
    putZelk(*h, bytes);
  else
    putPcm(*h, bytes);
}

extern "C" void CSFileClose(CSFile* h) {
  if (!h) return;
  SFileClose(h->Source);
  ZelkAudioEncoderClose(encoderOf(*h));
  for (Huff* tree : h->Trees)
    HuffClose(tree);
  utilfree(h->Scratch);
  std::memset(h, 0, sizeof *h);
  utilfree(h);
}

extern "C" void CSFileCommandline(char* line, uint32_t* level, uint32_t* p, uint32_t* rate,
                                  uint32_t* bits, uint32_t* channels, int32_t* start, int32_t* end,
                                  uint32_t* track, uint32_t* raw, uint32_t* rawSkip) {
  if (level) *level = static_cast<uint32_t>(GetSwitchNum(line, 'L', kDefaultLevel));
  if (p) *p = GetSwitch(line, 'P');
  SFileCommandLine(line, rate, bits, channels, start, end, track, raw, rawSkip);
}
